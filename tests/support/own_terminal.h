// Runs a piece of a test as a person's terminal would run a program: in a
// child process that leads a session of its own, with a fresh
// pseudo-terminal as its controlling terminal and itself in the
// terminal's foreground.
#pragma once

#include <functional>
#include <string>

namespace testsupport {

// Both sides of the child's terminal: the one the program writes to (its
// controlling terminal) and the one a terminal emulator would read.
struct OwnTerminal {
  int program = -1;
  int screen = -1;

  // Everything written to the program side and not yet read, without waiting.
  std::string Drain() const;
  // Sets the width in columns (and 24 rows).
  void SetColumns(unsigned short columns) const;
};

// Runs body(terminal) in such a child, which the test must not leave
// otherwise (no assertions inside: body returns what went wrong, empty when
// nothing did). Returns that, or why the child ended otherwise; a child
// still running after a minute is killed.
std::string RunOnOwnTerminal(const std::function<std::string(const OwnTerminal&)>& body);

}  // namespace testsupport
