#include "cmd/confirmation.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include <fmt/printf.h>

#include "cmd/catalogue.h"

namespace cmd {

namespace {

// The question goes straight to the terminal, past the logger, so that it
// stays out of the log file and the answer is typed on its line.
void writeToStandardOutput(std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::string readAnswer(std::istream& input) {
  std::string answer;
  std::getline(input, answer);
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
  for (char& c : answer) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return answer;
}

}  // namespace

bool promptUser(std::istream& input, const std::string& question) {
  writeToStandardOutput(question);
  return readAnswer(input) == "y";
}

operating::Status command::Warn(std::istream& input) {
  if (!warn) return operating::Ok();
  if (promptUser(input, Message(MSG_WARNING))) return operating::Ok();
  return operating::Error(fmt::sprintf("tuvo %s cancelled", name));
}

}  // namespace cmd
