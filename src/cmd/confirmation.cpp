#include "cmd/confirmation.h"

#include <string_view>

#include <fmt/printf.h>

#include "cmd/catalogue.h"
#include "operating/streams.h"

namespace cmd {

namespace {

// The question goes straight to the terminal, past the logger, so that it
// stays out of the log file and the answer is typed on its line. A failed
// write is ignored, as for the logger's lines; the answer is read all the same.
void writeToStandardOutput(std::string_view text) { (void)operating::NewStandardOutput()->Write(text); }

// One line, its line feed read but not kept. A byte at a time, so that
// nothing after the line is taken from the input. Whether the end of the
// input ended it, rather than a line feed or a read error.
bool readLine(operating::ReadCloserAt& input, std::string& line) {
  for (;;) {
    char c = 0;
    auto got = input.Read(&c, 1);
    if (!got) return false;
    if (*got == 0) return true;
    if (c == '\n') return false;
    line += c;
  }
}

std::string readAnswer(operating::ReadCloserAt& input) {
  std::string answer;
  const bool ended = readLine(input, answer);
  // An answer ended by the end of the input (Ctrl-D) leaves the cursor
  // after the question, where the next line would be glued on; a typed
  // line feed was echoed already. A pipe gets the bytes as they were.
  if (ended && operating::IsTerminal(1)) writeToStandardOutput("\n");
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) answer.pop_back();
  for (char& c : answer) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return answer;
}

}  // namespace

bool promptUser(operating::ReadCloserAt& input, const std::string& question) {
  writeToStandardOutput(question);
  return readAnswer(input) == "y";
}

operating::Status command::Warn(operating::ReadCloserAt& input) {
  if (!warn) return operating::Ok();
  if (promptUser(input, Message(MSG_WARNING))) return operating::Ok();
  return operating::Error(fmt::sprintf("tuvo %s cancelled", name));
}

}  // namespace cmd
