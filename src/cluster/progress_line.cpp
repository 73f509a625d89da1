#include "cluster/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "hxlog/visible_controls.h"

namespace cluster {

namespace {

constexpr auto redrawInterval = std::chrono::milliseconds(100);

// A host name must not move the cursor or retitle the window, nor break
// the one line (a tab, a line feed or a carriage return would).
std::string visible(const std::string& name) {
  std::string shown;
  for (char c : hxlog::VisibleControls(name)) {
    if (c == '\t' || c == '\n' || c == '\r') {
      shown += fmt::format("\\x{:02x}", static_cast<unsigned char>(c));
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace

std::string ProgressText(std::int64_t done, std::int64_t total, std::int64_t failed, double seconds,
                         const std::vector<std::string>& waiting, std::int64_t remaining) {
  std::string text = fmt::format("{}/{} done, {} failed, {:.1f} s", done, total, failed, seconds);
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

std::optional<ProgressLine::Clock::time_point> ProgressLine::NextDraw() const {
  if (fd_ < 0) return std::nullopt;
  return drawnAt_ ? *drawnAt_ + redrawInterval : start_ + after_;
}

void ProgressLine::Update(Clock::time_point now, std::int64_t done, std::int64_t total, std::int64_t failed,
                          const std::vector<std::string>& waiting, std::int64_t remaining) {
  auto due = NextDraw();
  if (!due || now < *due) return;
  drawnAt_ = now;
  double seconds = std::chrono::duration<double>(now - start_).count();
  std::string text = ProgressText(done, total, failed, seconds, waiting, remaining);
  // A line wider than the terminal would wrap, and the next redraw could
  // not return to its start.
  winsize size{};
  if (::ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 && text.size() >= size.ws_col) {
    text.resize(size.ws_col - 1u);
  }
  write("\r" + text + "\x1b[K");
  shown_ = true;
}

void ProgressLine::Erase() {
  if (!shown_) return;
  write("\r\x1b[K");
  shown_ = false;
}

void ProgressLine::write(const std::string& bytes) const {
  // A terminal that cannot take the line now loses it; the run goes on.
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t count = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    done += static_cast<std::size_t>(count);
  }
}

}  // namespace cluster
