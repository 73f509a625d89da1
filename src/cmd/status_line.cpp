#include "cmd/status_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include <fmt/format.h>

#include "util/terminal_columns.h"
#include "util/visible_controls.h"

namespace cmd {

namespace {

constexpr auto redrawInterval = std::chrono::milliseconds(100);

// Back to the start of the line, and everything from there to the end of
// the screen erased: the line, and the rows it takes after a terminal has
// re-wrapped it, all below the cursor. Nothing of other output is there,
// since the line is the last thing written.
constexpr std::string_view eraseFromLineStart = "\r\x1b[J";

// A host name must not move the cursor or retitle the window, nor break
// the one line (a tab, a line feed or a carriage return would).
std::string visible(const std::string& name) {
  std::string shown;
  for (char c : util::VisibleControls(name)) {
    if (c == '\t' || c == '\n' || c == '\r') {
      shown += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
    } else {
      shown += c;
    }
  }
  return shown;
}

// A description of the terminal behind fd of this program's own, which
// never blocks: standard error's own stays as it is, shared with the shell
// and written by the reports. -1 when the terminal cannot be opened anew.
int openWithoutBlocking(int fd) {
  int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int terminal = ::open(fmt::format("/proc/self/fd/{}", fd).c_str(), flags);
  if (terminal < 0) {
    const char* name = ::ttyname(fd);
    if (name != nullptr) terminal = ::open(name, flags);
  }
  if (terminal >= 0 && ::isatty(terminal) != 1) {
    ::close(terminal);
    terminal = -1;
  }
  return terminal;
}

// Writes as much of bytes as the terminal takes now; returns how much.
std::size_t writeSome(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    done += static_cast<std::size_t>(count);
  }
  return done;
}

}  // namespace

std::string StatusText(std::int64_t done, std::int64_t total, std::int64_t failed, double seconds,
                       const std::vector<std::string>& waiting, std::int64_t remaining,
                       std::optional<std::int64_t> running) {
  std::string text = fmt::format("{}/{} done, ", done, total);
  if (running) text += fmt::format("{} running, ", *running);
  text += fmt::format("{} failed, {:.1f} s", failed, seconds);
  if (waiting.empty()) return text;
  text += "; waiting for ";
  auto others = remaining - static_cast<std::int64_t>(waiting.size());
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    if (i > 0) text += i + 1 == waiting.size() && others <= 0 ? " and " : ", ";
    text += visible(waiting[i]);
  }
  if (others > 0) text += fmt::format(" and {} more", others);
  return text;
}

StatusLine::~StatusLine() {
  Erase();
  if (terminal_ >= 0) ::close(terminal_);
}

std::optional<StatusLine::Clock::time_point> StatusLine::NextDraw() const {
  if (fd_ < 0) return std::nullopt;
  return drawnAt_ ? *drawnAt_ + redrawInterval : start_ + after_;
}

void StatusLine::Update(Clock::time_point now, std::int64_t done, std::int64_t total, std::int64_t failed,
                        const std::vector<std::string>& waiting, std::int64_t remaining,
                        std::optional<std::int64_t> running) {
  auto due = NextDraw();
  if (!due || now < *due) return;
  drawnAt_ = now;
  // A frame once every host is done would tell nothing.
  if (remaining <= 0 || !inForeground()) return;
  // Read at every redraw: the window may have been resized. A terminal
  // that tells no width (0, or 1 with no room for a column to spare) gets
  // no line rather than one that wraps.
  winsize size{};
  if (::ioctl(terminal_, TIOCGWINSZ, &size) != 0 || size.ws_col <= 1) return;
  double seconds = std::chrono::duration<double>(now - start_).count();
  std::string text = StatusText(done, total, failed, seconds, waiting, remaining, running);
  // One column to spare: a character in the last column makes some
  // terminals wrap at once.
  std::string frame = "\r";
  frame += util::FitToColumns(text, size.ws_col - 1u);
  frame += "\x1b[J\r";
  draw(frame);
}

void StatusLine::Erase(const sigset_t* sleepMask) {
  if (!shown_) return;
  shown_ = false;
  // In the background the screen is another job's; what is left of the line
  // stays.
  if (!inForeground()) return;
  std::string bytes = unwritten_;
  bytes += eraseFromLineStart;
  unwritten_.clear();
  // The run is over and the reports come next, on this very line: wait for
  // a stopped terminal, but not through a signal nor in the background.
  std::string_view rest = bytes;
  for (;;) {
    errno = 0;
    rest.remove_prefix(writeSome(terminal_, rest));
    if (rest.empty() || (errno != EAGAIN && errno != EWOULDBLOCK)) return;
    pollfd ready{terminal_, POLLOUT, 0};
    timespec slice{0, 100'000'000};
    if (::ppoll(&ready, 1, &slice, sleepMask) < 0) return;
    if ((ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 || !inForeground()) return;
  }
}

bool StatusLine::inForeground() {
  if (fd_ < 0) return false;
  if (!opened_) {
    terminal_ = openWithoutBlocking(fd_);
    opened_ = true;
  }
  return terminal_ >= 0 && ::tcgetpgrp(terminal_) == ::getpgrp();
}

void StatusLine::draw(const std::string& frame) {
  // The rest of a frame the terminal took only in part goes first, so that
  // no escape sequence is ever left cut; until it is out, frames are missed.
  if (!unwritten_.empty()) {
    unwritten_.erase(0, writeSome(terminal_, unwritten_));
    if (!unwritten_.empty()) return;
  }
  std::size_t written = writeSome(terminal_, frame);
  if (written == 0) return;
  shown_ = true;
  unwritten_ = frame.substr(written);
}

}  // namespace cmd
