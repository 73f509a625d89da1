// The live status line of a run on a terminal: hosts done out of the
// total, failures so far, the time taken, and the first hosts still
// waited for. Drawn in place, at most ten times a second, once the run has
// lasted a while and while a host is still waited for; erased before
// anything else is written.
//
// A courtesy that never holds up the run: it is written without waiting
// (a terminal that cannot take a frame now misses it), only while this
// process is in the terminal's foreground, and cut to fit one column short
// of the terminal's width at every redraw. The cursor rests at the start
// of the line, so that a terminal which re-wraps the line when it narrows
// still has all of it below the cursor, where the next redraw erases it.
#pragma once

#include <signal.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cmd {

class StatusLine {
 public:
  using Clock = std::chrono::steady_clock;

  // Draws on fd, a terminal, from after into the run; -1 draws nothing at
  // all.
  StatusLine(int fd, Clock::time_point start, Clock::duration after) : fd_(fd), start_(start), after_(after) {}
  ~StatusLine();
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  // When the next redraw is due; none when nothing is drawn.
  std::optional<Clock::time_point> NextDraw() const;
  // Redraws the line when a redraw is due at now and remaining hosts are
  // still waited for. waiting holds the first few of them; running, when
  // known, how many commands run now.
  void Update(Clock::time_point now, std::int64_t done, std::int64_t total, std::int64_t failed,
              const std::vector<std::string>& waiting, std::int64_t remaining, std::optional<std::int64_t> running);
  // Leaves the line empty, the cursor at its start, if anything was drawn.
  // Waits for a terminal whose output is stopped, sleeping with sleepMask
  // (null: the process's own), and gives up when a signal comes.
  void Erase(const sigset_t* sleepMask = nullptr);

 private:
  // Whether this process is in the terminal's foreground now, so that
  // the screen is its own to write (and no write can stop it).
  bool inForeground();
  // Writes what the terminal takes now of the rest of the last frame, then
  // of frame, keeping the rest of a frame it took in part.
  void draw(const std::string& frame);

  int fd_;
  Clock::time_point start_;
  Clock::duration after_;
  // A description of the terminal of its own, which never blocks.
  int terminal_ = -1;
  bool opened_ = false;
  std::string unwritten_;
  std::optional<Clock::time_point> drawnAt_;
  bool shown_ = false;
};

// The line's text: "12/200 done, 1 failed, 4.2 s; waiting for sdw17, sdw33
// and 186 more", with ", 64 running" after "done" when running is given.
// Control bytes in host names are shown as \xNN.
std::string StatusText(std::int64_t done, std::int64_t total, std::int64_t failed, double seconds,
                       const std::vector<std::string>& waiting, std::int64_t remaining,
                       std::optional<std::int64_t> running = std::nullopt);

}  // namespace cmd
