// The run report as a test reads it: checked against the schema in doc/,
// then parsed.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace testsupport {

// The faults that validate_run_report.py finds in the report at path, one a
// line; empty when it is valid.
std::string RunReportFaults(const std::string& path);

// The report at path, parsed; null when it is not JSON.
nlohmann::json ReadRunReport(const std::string& path);

// The exact bytes of a lossless field: entry[key], or entry[key +
// "_base64"] decoded.
std::string LosslessField(const nlohmann::json& entry, const std::string& key);

}  // namespace testsupport
