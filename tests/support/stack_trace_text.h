// Reads back the stack trace of a fatal message, and resolves its module
// offsets with binutils' addr2line, as a person with the debug file would.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct TraceEntry {
  std::string function;
  // The second line without its tab: "<path>:<line>" or "<module>+0x<hex>".
  std::string location;
  bool byAddress = false;  // the second form; then module and offset are set
  std::string module;
  std::uintptr_t offset = 0;
};

struct ParsedTrace {
  std::vector<TraceEntry> entries;
  // (module, build id) in the order of the lines.
  std::vector<std::pair<std::string, std::string>> buildIds;
  // Why the text is not a trace; empty when it is one.
  std::string error;
};

// The entries and build-id lines of a trace ("\n<function>\n\t<location>"
// entries, then "\nbuild-id <module> <hex>" lines).
ParsedTrace ParseStackTrace(const std::string& trace);

// What `addr2line -f -i -C -e file offset` says: one entry for the
// function at the offset and one for each inlined call around it, the
// location "<path>:<line>" without a discriminator ("??:0" or "??:?" where
// it knows none). Empty when addr2line fails.
std::vector<TraceEntry> Addr2line(const std::string& file, std::uintptr_t offset);

// The output of a bash command line run with this process's PATH, or
// nothing when it fails.
std::optional<std::string> CommandOutput(const std::string& command);

// The GNU build id that readelf reads from the file's notes; empty if none.
std::string ReadelfBuildId(const std::string& file);

// A file name quoted for bash.
std::string ShellQuoted(const std::string& text);

}  // namespace testsupport
