/*
 * Reduces libpq's multi-line messages to one text that handleConnectionError can search. The
 * server's own report is looked for first, then a refused connection, and whatever remains is
 * passed on trimmed.
 */
#include "dbconn/pq_error.h"

#include <array>

#include "util/trim_space.h"

namespace dbconn {

namespace {

// libpq writes a server's report as "<SEVERITY>:  <primary message>", then
// further lines for the detail and the hint.
std::string_view serverPrimaryMessage(std::string_view message) {
  static constexpr std::array<std::string_view, 3> severities = {"FATAL:  ", "PANIC:  ", "ERROR:  "};
  // The order of the list decides, not the position in the message: a FATAL further down wins over
  // an ERROR above it.
  for (std::string_view severity : severities) {
    const auto at = message.find(severity);
    if (at == std::string_view::npos) continue;
    std::string_view rest = message.substr(at + severity.size());
    // Without a line break find gives npos and substr takes the whole rest. "FATAL:  too many
    // clients" followed by a DETAIL line gives "too many clients".
    return util::TrimSpace(rest.substr(0, rest.find('\n')));
  }
  return {};
}

}  // namespace

std::string ConnectionFailureText(std::string_view libpqMessage, std::string_view host, std::string_view port) {
  std::string_view primary = serverPrimaryMessage(libpqMessage);
  if (!primary.empty()) return "pq: " + std::string(primary);
  // The search is for libpq's capital C, while the text returned has the lower-case form that
  // handleConnectionError looks for.
  if (libpqMessage.find("Connection refused") != std::string_view::npos) {
    return "dial tcp " + std::string(host) + ":" + std::string(port) + ": connect: connection refused";
  }
  return std::string(util::TrimSpace(libpqMessage));
}

std::string QueryFailureText(std::string_view primaryMessage, std::string_view libpqMessage) {
  if (!util::TrimSpace(primaryMessage).empty()) return "pq: " + std::string(util::TrimSpace(primaryMessage));
  return std::string(util::TrimSpace(libpqMessage));
}

}  // namespace dbconn
