/*
 * Checks a run report with a Python validator run through RunBash, parses it as JSON, and recovers
 * the bytes of fields stored as text or base64.
 */
#include "support/run_report_check.h"

#include "support/files.h"
#include "support/run_bash.h"
#include "support/temp_dir.h"

namespace testsupport {

std::string RunReportFaults(const std::string& path) {
  TempDir scratch;
  // The path travels in REPORT, so its special characters need no shell quoting; exec makes the
  // status Python's own.
  const int status = RunBash(
      "exec python3 \"$SRC/tests/support/validate_run_report.py\" \"$SRC/doc/run-report.schema.json\" \"$REPORT\"",
      {"PATH=/usr/bin:/bin", "SRC=" TUVO_SOURCE_DIR, "REPORT=" + path}, scratch.Path(), scratch.Join("out"),
      scratch.Join("err"));
  if (status == 0) return "";
  return ReadFile(scratch.Join("out")) + ReadFile(scratch.Join("err")) + "(status " + std::to_string(status) + ")";
}

nlohmann::json ReadRunReport(const std::string& path) { return nlohmann::json::parse(ReadFile(path), nullptr, false); }

std::string LosslessField(const nlohmann::json& entry, const std::string& key) {
  if (entry.at(key).is_string()) return entry.at(key).get<std::string>();
  const std::string encoded = entry.at(key + "_base64").get<std::string>();
  std::string bytes;
  unsigned int group = 0;
  int bits = 0;
  for (char c : encoded) {
    int value = -1;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    if (c >= '0' && c <= '9') value = c - '0' + 52;
    if (c == '+') value = 62;
    if (c == '/') value = 63;
    // Padding ends the data.
    if (value < 0) break;
    group = (group << 6) | static_cast<unsigned int>(value);
    bits += 6;
    // "TWE=" gives 19, 22 and 4: after two values 12 bits yield 77 (M), after the third 10 bits
    // yield 97 (a), and the last 2 bits are dropped.
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((group >> bits) & 0xff);
    }
  }
  return bytes;
}

}  // namespace testsupport
