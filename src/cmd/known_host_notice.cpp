#include "cmd/known_host_notice.h"

#include <algorithm>

namespace cmd {

namespace {

constexpr std::string_view NoticeStart = "Warning: Permanently added '";
constexpr std::string_view NoticeEnd = ") to the list of known hosts.";
constexpr std::string_view HostEnd = "' (";

// ssh names key types in capitals, digits and dashes: ED25519, ECDSA-SK, RSA.
bool isKeyType(std::string_view type) {
  return !type.empty() && std::all_of(type.begin(), type.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

}  // namespace

bool isKnownHostNotice(std::string_view line) {
  // ssh ends the lines it writes to a stream with CR LF.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() < NoticeStart.size() + NoticeEnd.size()) return false;
  if (!line.starts_with(NoticeStart) || !line.ends_with(NoticeEnd)) return false;
  std::string_view middle = line.substr(NoticeStart.size(), line.size() - NoticeStart.size() - NoticeEnd.size());
  // The host is what comes before the last "' (", the key type what follows.
  std::size_t split = middle.rfind(HostEnd);
  if (split == std::string_view::npos || split == 0) return false;
  return isKeyType(middle.substr(split + HostEnd.size()));
}

std::string withoutKnownHostNotices(std::string_view text, std::size_t lines) {
  std::string kept;
  std::size_t keptLines = 0;
  while (!text.empty() && keptLines < lines) {
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      // ssh ends its note with a line feed; a last line without one is the host's.
      kept += text;
      break;
    }
    if (!isKnownHostNotice(text.substr(0, end))) {
      kept += text.substr(0, end + 1);
      ++keptLines;
    }
    text.remove_prefix(end + 1);
  }
  return kept;
}

}  // namespace cmd
