/*
 * Runs a test body in a forked child that leads its own session on a new pseudo-terminal, leaving
 * the test program's terminal alone. The body's verdict returns over a pipe as "ok" or a failure
 * text, and RunOnOwnTerminal turns "ok" into an empty string. The parent allows one minute, then
 * kills the child.
 */
#include "support/own_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <fmt/format.h>

namespace testsupport {

namespace {

// In the child: a new session, a new terminal made its controlling one.
std::string becomeSessionOnNewTerminal(OwnTerminal& terminal) {
  // A new session starts without a controlling terminal, which TIOCSCTTY below requires. A freshly
  // forked child leads no process group, so setsid is allowed.
  if (::setsid() < 0) return "setsid failed";
  terminal.screen = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal.screen < 0 || ::grantpt(terminal.screen) != 0 || ::unlockpt(terminal.screen) != 0) {
    return "no pseudo-terminal";
  }
  const char* name = ::ptsname(terminal.screen);
  if (name == nullptr) return "no pseudo-terminal name";
  terminal.program = ::open(name, O_RDWR | O_CLOEXEC);
  if (terminal.program < 0 || ::ioctl(terminal.program, TIOCSCTTY, 0) != 0) return "no controlling terminal";
  if (::tcgetpgrp(terminal.program) != ::getpgrp()) return "not in the terminal's foreground";
  terminal.SetColumns(80);
  return "";
}

void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t count = ::write(fd, text.data() + done, text.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    done += static_cast<std::size_t>(count);
  }
}

}  // namespace

std::string OwnTerminal::Drain() const {
  // Without O_NONBLOCK the last read would wait for more output; with it, read fails once nothing
  // is left and the loop ends. The saved flags then go back.
  int flags = ::fcntl(screen, F_GETFL);
  ::fcntl(screen, F_SETFL, flags | O_NONBLOCK);
  std::string text;
  char buffer[4096];
  ssize_t count;
  while ((count = ::read(screen, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(count));
  ::fcntl(screen, F_SETFL, flags);
  return text;
}

void OwnTerminal::SetColumns(unsigned short columns) const {
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  ::ioctl(screen, TIOCSWINSZ, &size);
}

std::string RunOnOwnTerminal(const std::function<std::string(const OwnTerminal&)>& body) {
  int verdict[2];
  if (::pipe2(verdict, O_CLOEXEC) != 0) return "no pipe";
  pid_t child = ::fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    ::close(verdict[0]);
    OwnTerminal terminal;
    std::string failure = becomeSessionOnNewTerminal(terminal);
    if (failure.empty()) failure = body(terminal);
    // Success needs a word of its own, because an empty pipe is also what a child that died leaves
    // behind.
    writeAll(verdict[1], failure.empty() ? "ok" : failure);
    ::_exit(0);
  }
  ::close(verdict[1]);
  std::string said;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(child, SIGKILL);
      said = "still running after a minute";
      break;
    }
    pollfd ready{verdict[0], POLLIN, 0};
    // A timeout or an interrupted poll returns to the top, where the time left is worked out
    // afresh, so interruptions do not stretch the minute.
    if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    ssize_t count = ::read(verdict[0], buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    said.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(verdict[0]);
  int status = 0;
  // Reached after a kill too, so the child is reaped and leaves no zombie.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (said == "ok") return "";
  if (said.empty()) return fmt::format("the child ended without a word (wait status {:#x})", status);
  return said;
}

}  // namespace testsupport
