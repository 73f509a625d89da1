#include "cmd/failure_entry.h"

#include <fmt/format.h>

#include "cmd/known_host_notice.h"

namespace cmd {

namespace {

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

// The first lines of text as firstLinesOfOutput keeps them, leaving out the
// lines that are ssh's first-contact notes; none when nothing else is there.
std::optional<std::string> firstOwnLines(std::string_view text) {
  std::optional<std::string_view> first;
  std::optional<std::string_view> second;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // ssh ends its note with a line feed; a last line without one is the host's.
    const std::string_view line = text.substr(0, end);
    const bool own = end == std::string_view::npos || !isKnownHostNotice(line);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!own) continue;
    if (!first) {
      first = line;
      // An own line ended by a line feed opens a second piece, empty or not.
      if (end != std::string_view::npos) second = std::string_view();
      continue;
    }
    second = line;
    if (end == std::string_view::npos) break;
    // A line feed after the second line: more follows, as an empty third
    // piece at least.
    return ShownLine(*first) + "\n" + ShownLine(*second) + "...";
  }
  if (!first) return std::nullopt;
  if (!second) return ShownLine(*first);
  return ShownLine(*first) + "\n" + ShownLine(*second);
}

}  // namespace

std::string ShownLine(std::string_view line) {
  if (line.size() <= ShownLineBytes) return std::string(line);
  std::size_t cut = ShownLineBytes;
  // Back to the start of a character, as far as a UTF-8 character reaches.
  for (int back = 0; back < 3 && cut > 0 && isContinuationByte(line[cut]); ++back) --cut;
  return fmt::format("{} [cut at {} of {} bytes]", line.substr(0, cut), cut, line.size());
}

std::string firstLinesOfOutput(std::string_view text) {
  const std::size_t first = text.find('\n');
  if (first == std::string_view::npos) return ShownLine(text);
  const std::size_t second = text.find('\n', first + 1);
  const std::string kept =
      ShownLine(text.substr(0, first)) + "\n" + ShownLine(text.substr(first + 1, second - first - 1));
  return second == std::string_view::npos ? kept : kept + "...";
}

std::string ShownLinesOf(const cluster::ShellCommand& failed, const std::optional<std::string>& note) {
  const std::optional<std::string> own = firstOwnLines(failed.Stderr);
  std::string kept = own ? *own : firstLinesOfOutput(failed.Stdout);
  if (!note) return kept;
  if (!own && failed.Stdout.empty()) return *note;
  return fmt::format("{}\n{}", *note, kept);
}

}  // namespace cmd
