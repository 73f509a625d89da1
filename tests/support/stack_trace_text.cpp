/*
 * Parses the text of a stack trace into entries and build ids, and asks addr2line and readelf, run
 * through bash, about a module's file. Both askers quote the file name with ShellQuoted and run
 * their line through CommandOutput, which gives text only for status 0. They turn a failure into
 * an empty result.
 */
#include "support/stack_trace_text.h"

#include <cstdlib>
#include <regex>
#include <sstream>

#include <fmt/format.h>

#include "support/files.h"
#include "support/run_bash.h"
#include "support/temp_dir.h"

namespace testsupport {

// An empty text gives an empty result without an error. The first error ends the loop, and the
// entries read before it stay in the result.
ParsedTrace ParseStackTrace(const std::string& trace) {
  ParsedTrace parsed;
  if (trace.empty()) return parsed;
  if (trace.front() != '\n') {
    parsed.error = "does not begin with a line feed";
    return parsed;
  }
  std::vector<std::string> lines;
  std::stringstream split(trace.substr(1));
  for (std::string line; std::getline(split, line);) lines.push_back(line);
  // getline leaves no empty line for a final line feed, so it is looked for in the text itself.
  if (trace.back() == '\n') parsed.error = "ends with a line feed";
  // "\tlibx.so+0x1f" gives the module libx.so and the offset 31; a slash or white space in the
  // name leaves byAddress false.
  static const std::regex byAddress("\t([^\\s/]+)\\+0x([0-9a-f]+)");
  static const std::regex buildId("build-id ([^\\s/]+) ([0-9a-f]{2,})");
  // The step is taken in the body: a build id uses one line, an entry two.
  for (std::size_t i = 0; i < lines.size() && parsed.error.empty();) {
    std::smatch match;
    if (std::regex_match(lines[i], match, buildId)) {
      parsed.buildIds.emplace_back(match[1], match[2]);
      ++i;
      continue;
    }
    if (!parsed.buildIds.empty()) {
      parsed.error = "an entry after the build ids: " + lines[i];
    } else if (lines[i].empty() || lines[i].front() == '\t') {
      parsed.error = "no function name at line " + std::to_string(i + 1);
    } else if (i + 1 == lines.size() || lines[i + 1].size() < 2 || lines[i + 1].front() != '\t') {
      parsed.error = "no location after " + lines[i];
    } else {
      TraceEntry entry{lines[i], lines[i + 1].substr(1), false, "", 0};
      if (std::regex_match(lines[i + 1], match, byAddress)) {
        entry.byAddress = true;
        entry.module = match[1];
        entry.offset = std::strtoull(match[2].str().c_str(), nullptr, 16);
      }
      parsed.entries.push_back(entry);
      i += 2;
    }
  }
  return parsed;
}

std::optional<std::string> CommandOutput(const std::string& command) {
  TempDir dir;
  const char* path = std::getenv("PATH");
  const int status =
      RunBash(command, {std::string("PATH=") + (path ? path : "/usr/bin:/bin")}, dir.Path(), dir / "out", dir / "err");
  if (status != 0) return std::nullopt;
  return ReadFile(dir / "out");
}

std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  // The quote is closed, an escaped one stands outside, and a new one opens: it's becomes
  // 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::vector<TraceEntry> Addr2line(const std::string& file, std::uintptr_t offset) {
  std::vector<TraceEntry> entries;
  const auto out = CommandOutput(fmt::format("addr2line -f -i -C -e {} {:#x}", ShellQuoted(file), offset));
  if (!out) return entries;
  std::stringstream lines(*out);
  static const std::regex discriminator(" \\(discriminator [0-9]+\\)$");
  // With -f each frame is two lines, the function and then its location; a function without a
  // location is dropped.
  for (std::string function, location; std::getline(lines, function) && std::getline(lines, location);) {
    entries.push_back({function, std::regex_replace(location, discriminator, ""), false, "", 0});
  }
  return entries;
}

std::string ReadelfBuildId(const std::string& file) {
  const auto out = CommandOutput("readelf -n " + ShellQuoted(file));
  std::smatch match;
  static const std::regex buildId("Build ID: ([0-9a-f]+)");
  if (!out || !std::regex_search(*out, match, buildId)) return "";
  return match[1];
}

}  // namespace testsupport
