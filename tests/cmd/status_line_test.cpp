// The status line's words, and how it is drawn on a terminal that is the
// process's own: cut to the width, never waiting, only in the foreground.
#include "cmd/status_line.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/own_terminal.h"
#include "util/locale_charset.h"
#include "util/visible_controls.h"

namespace cmd {
namespace {

using namespace std::chrono_literals;
using Clock = StatusLine::Clock;
using testsupport::OwnTerminal;
using testsupport::RunOnOwnTerminal;

TEST(StatusTextTest, NamesTheFirstHostsStillWaitedFor) {
  struct Case {
    std::int64_t done, total, failed;
    double seconds;
    std::vector<std::string> waiting;
    std::int64_t remaining;
    std::optional<std::int64_t> running;
    std::string text;
  } cases[] = {
      {12,
       200,
       1,
       4.24,
       {"sdw17", "sdw33"},
       188,
       std::nullopt,
       "12/200 done, 1 failed, 4.2 s; waiting for sdw17, sdw33 and 186 more"},
      {1, 4, 0, 1.0, {"a", "b", "c"}, 3, std::nullopt, "1/4 done, 0 failed, 1.0 s; waiting for a, b and c"},
      {2, 4, 2, 1.06, {"a", "b"}, 2, std::nullopt, "2/4 done, 2 failed, 1.1 s; waiting for a and b"},
      {3, 4, 0, 12.0, {"a"}, 1, std::nullopt, "3/4 done, 0 failed, 12.0 s; waiting for a"},
      {4, 4, 1, 7.0, {}, 0, std::nullopt, "4/4 done, 1 failed, 7.0 s"},
      // With a bound on how many run at once, how many run now.
      {12,
       200,
       1,
       4.24,
       {"sdw17", "sdw33"},
       188,
       64,
       "12/200 done, 64 running, 1 failed, 4.2 s; waiting for sdw17, sdw33 and 186 more"},
      {0, 3, 0, 1.0, {"a", "b", "c"}, 3, 0, "0/3 done, 0 running, 0 failed, 1.0 s; waiting for a, b and c"},
      // A host name must not drive the terminal.
      {0,
       1,
       0,
       1.0,
       {"evil\x1b]0;owned\a\r"},
       1,
       std::nullopt,
       "0/1 done, 0 failed, 1.0 s; waiting for evil\\x1b]0;owned\\x07\\x0d"},
      // Nor break the one line, nor speak to an 8-bit terminal; printable UTF-8 stays.
      {0,
       2,
       0,
       1.0,
       {"a\tb\nc",
        "h\x9b"
        "2J\u00e9"},
       2,
       std::nullopt,
       "0/2 done, 0 failed, 1.0 s; waiting for a\\x09b\\x0ac and h\\x9b2J\u00e9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatusText(c.done, c.total, c.failed, c.seconds, c.waiting, c.remaining, c.running), c.text);
  }
}

// The frames of a status line as they reached the terminal: each goes
// back to the line's start, erases to the end of the screen and leaves the
// cursor at the start again; at the end the line is erased. Empty when
// drawn otherwise.
std::vector<std::string> framesOf(const std::string& drawn) {
  static const std::regex whole("(\r[^\r\x1b]*\x1b\\[J\r)*\r\x1b\\[J");
  if (!std::regex_match(drawn, whole)) return {};
  std::vector<std::string> frames;
  std::size_t at = 0;
  while (at + 4 < drawn.size()) {
    std::size_t end = drawn.find("\x1b[J\r", at + 1);
    frames.push_back(drawn.substr(at + 1, end - at - 1));
    at = end + 4;
  }
  return frames;
}

std::string shown(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes) text += c < 0x20 ? fmt::format("\\x{:02x}", c) : std::string(1, static_cast<char>(c));
  return text;
}

TEST(StatusLineTest, FitsOneColumnShortOfTheWidthOrIsNotDrawn) {
  // A host name of wide characters, and one of a hundred letters. Under a
  // locale that is not UTF-8 the bytes 0x80-0x9f of the wide ones are shown
  // as \xHH and every byte takes a column: the name is cut between those
  // characters all the same.
  const std::string japanese = "\u65e5\u672c\u8a9e\u30db\u30b9\u30c8";
  const std::string asciiStart = "1/4 done, 0 failed, 1.0 s; waiting for ";  // 39 columns
  const std::string longName(100, 'h');
  const bool utf8 = util::LocaleCharset() == util::Charset::Utf8;
  const std::string fiveOfSix = util::VisibleControls("\u65e5\u672c\u8a9e\u30db\u30b9");  // 33 bytes in 8 bits
  struct Case {
    unsigned short columns;
    std::vector<std::string> waiting;
    std::string frame;  // empty: nothing drawn at all
  } cases[] = {
      {0, {japanese}, ""},
      {1, {japanese}, ""},
      {2, {japanese}, "1"},
      {20, {japanese}, "1/4 done, 0 failed,"},
      {40, {japanese}, asciiStart},
      {42, {japanese}, utf8 ? asciiStart + "\u65e5" : asciiStart},
      {43, {japanese}, utf8 ? asciiStart + "\u65e5" : asciiStart},
      {80, {japanese}, utf8 ? asciiStart + japanese + " and 2 more" : asciiStart + fiveOfSix},
      {80, {longName}, asciiStart + std::string(40, 'h')},
  };
  std::string failure = RunOnOwnTerminal([&](const OwnTerminal& terminal) -> std::string {
    std::string wrong;
    for (const auto& c : cases) {
      terminal.SetColumns(c.columns);
      auto start = Clock::now();
      {
        StatusLine line(terminal.program, start, 1s);
        line.Update(start + 999ms, 1, 4, 0, c.waiting, 3, std::nullopt);  // not yet
        line.Update(start + 1s, 1, 4, 0, c.waiting, 3, std::nullopt);
        line.Update(start + 1050ms, 1, 4, 0, c.waiting, 3, std::nullopt);  // too soon again
        line.Erase();
        line.Erase();  // once erased, nothing more
      }
      std::string drawn = terminal.Drain();
      std::string expected = c.frame.empty() ? "" : "\r" + c.frame + "\x1b[J\r\r\x1b[J";
      if (drawn != expected) wrong += fmt::format("at {} columns: [{}]; ", c.columns, shown(drawn));
    }
    return wrong;
  });
  EXPECT_EQ(failure, "");
}

TEST(StatusLineTest, NothingIsDrawnOnceNoHostIsWaitedFor) {
  std::string failure = RunOnOwnTerminal([](const OwnTerminal& terminal) -> std::string {
    auto start = Clock::now();
    {
      StatusLine line(terminal.program, start, 0s);
      line.Update(start + 2s, 4, 4, 1, {}, 0, std::nullopt);
    }
    std::string drawn = terminal.Drain();
    return drawn.empty() ? "" : "drawn: " + shown(drawn);
  });
  EXPECT_EQ(failure, "");
}

TEST(StatusLineTest, NeverWaitsForATerminalThatCannotTakeItNorLeavesAFrameCut) {
  std::string failure = RunOnOwnTerminal([](const OwnTerminal& terminal) -> std::string {
    terminal.SetColumns(250);
    std::vector<std::string> waiting = {std::string(120, 'a'), "\u65e5\u672c\u8a9e" + std::string(100, 'b')};
    auto start = Clock::now();
    auto now = start;
    std::string drawn;
    {
      StatusLine line(terminal.program, start, 0s);
      // Output stopped, as by Ctrl-S: every frame is missed, none waits.
      ::tcflow(terminal.program, TCOOFF);
      for (int i = 0; i < 50; ++i) line.Update(now += 100ms, 0, 3, 0, waiting, 3, std::nullopt);
      ::tcflow(terminal.program, TCOON);
      // Nobody reads: the terminal's buffer fills, and takes the last frames
      // in part, or not at all.
      for (int i = 0; i < 20000; ++i) line.Update(now += 100ms, 1, 3, 0, waiting, 2, std::nullopt);
      drawn = terminal.Drain();
      line.Update(now += 100ms, 2, 3, 0, waiting, 1, std::nullopt);
      line.Update(now += 100ms, 2, 3, 0, waiting, 1, std::nullopt);
      line.Erase();
    }
    drawn += terminal.Drain();
    std::vector<std::string> frames = framesOf(drawn);
    if (frames.empty()) return "not whole frames: " + shown(drawn.substr(0, 300));
    if (frames.back().rfind("2/3 done, ", 0) != 0) return "the last frame is " + shown(frames.back());
    if (drawn.rfind("\r0/3 done", 0) == 0) return "drawn while output was stopped";
    return "";
  });
  EXPECT_EQ(failure, "");
}

// A job of the terminal's session, as a shell starts one: a process group of
// its own, with its parent (the shell) in the session, so that writing to
// the terminal from the background under tostop stops it.
class Job {
 public:
  // Runs step(n) in the job for each Step(n) asked of it.
  explicit Job(const std::function<void(int)>& step) {
    if (::pipe(toJob_) != 0 || ::pipe(fromJob_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      char n;
      while (::read(toJob_[0], &n, 1) == 1) {
        step(n);
        if (::write(fromJob_[1], &n, 1) != 1) break;
      }
      ::_exit(0);
    }
    ::setpgid(pid_, pid_);
  }
  ~Job() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    for (int fd : {toJob_[0], toJob_[1], fromJob_[0], fromJob_[1]}) ::close(fd);
  }
  pid_t Group() const { return pid_; }
  // Empty when the step was done, else why not.
  std::string Step(char n) {
    if (::write(toJob_[1], &n, 1) != 1) return "the job is gone";
    pollfd done{fromJob_[0], POLLIN, 0};
    if (::poll(&done, 1, 10'000) == 1 && ::read(fromJob_[0], &n, 1) == 1) return "";
    int status = 0;
    if (::waitpid(pid_, &status, WUNTRACED | WNOHANG) == pid_ && WIFSTOPPED(status)) {
      return fmt::format("the job was stopped by signal {}", WSTOPSIG(status));
    }
    return "the job did not answer";
  }

 private:
  int toJob_[2] = {-1, -1};
  int fromJob_[2] = {-1, -1};
  pid_t pid_ = -1;
};

TEST(StatusLineTest, DrawsOnlyInTheForeground) {
  std::string failure = RunOnOwnTerminal([](const OwnTerminal& terminal) -> std::string {
    termios modes{};
    ::tcgetattr(terminal.program, &modes);
    modes.c_lflag |= TOSTOP;
    ::tcsetattr(terminal.program, TCSANOW, &modes);
    auto start = Clock::now();
    std::optional<StatusLine> line;
    Job job([&](int n) {
      if (n == 0) line.emplace(terminal.program, start, 0s);
      if (n >= 0 && n <= 2) line->Update(start + (n + 1) * 1s, n, 3, 0, {"b"}, 3 - n, std::nullopt);
      if (n == 2) line->Erase();
    });
    // This process is the shell: it hands the terminal's foreground over
    // from the background, as shells do, not to be stopped for it.
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    ::sigprocmask(SIG_BLOCK, &ttou, nullptr);
    std::string wrong;
    auto step = [&](char n, pid_t foreground, const std::string& expected) {
      ::tcsetpgrp(terminal.program, foreground);
      std::string trouble = job.Step(n);
      std::string drawn = terminal.Drain();
      if (!trouble.empty() || drawn != expected)
        wrong += fmt::format("step {}: {} [{}]; ", int{n}, trouble, shown(drawn));
    };
    step(0, ::getpgrp(), "");
    step(1, job.Group(), "\r1/3 done, 0 failed, 2.0 s; waiting for b and 1 more\x1b[J\r");
    // Sent to the background while shown: the line stays as it is.
    step(2, ::getpgrp(), "");
    return wrong;
  });
  EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace cmd
