// The live status line of a run on a terminal: hosts done out of the
// total, failures so far, the time taken, and the first hosts still
// waited for. Drawn in place, at most ten times a second, once the run has
// lasted a while; erased before anything else is written.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cluster {

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  // Draws on fd, a terminal, from after into the run; -1 draws nothing at all.
  ProgressLine(int fd, Clock::time_point start, Clock::duration after) : fd_(fd), start_(start), after_(after) {}
  ~ProgressLine() { Erase(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // When the next redraw is due; none when nothing is drawn.
  std::optional<Clock::time_point> NextDraw() const;
  // Redraws the line when a redraw is due at now. waiting holds the first
  // few hosts still waited for, of remaining in all.
  void Update(Clock::time_point now, std::int64_t done, std::int64_t total, std::int64_t failed,
              const std::vector<std::string>& waiting, std::int64_t remaining);
  // Leaves the line empty, the cursor at its start, if anything was drawn.
  void Erase();

 private:
  void write(const std::string& bytes) const;

  int fd_;
  Clock::time_point start_;
  Clock::duration after_;
  std::optional<Clock::time_point> drawnAt_;
  bool shown_ = false;
};

// The line's text: "12/200 done, 1 failed, 4.2 s; waiting for sdw17, sdw33
// and 186 more". Control bytes in host names are shown as \xNN.
std::string ProgressText(std::int64_t done, std::int64_t total, std::int64_t failed, double seconds,
                         const std::vector<std::string>& waiting, std::int64_t remaining);

}  // namespace cluster
