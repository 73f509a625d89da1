#include "cmd/status_line_listener.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace cmd {

namespace {

// How many hosts still waited for the line names.
constexpr std::size_t namedInStatusLine = 2;

}  // namespace

bool CanDrawStatusLine(int fd) {
  if (::isatty(fd) != 1) return false;
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

std::optional<cluster::Clock::time_point> StatusLineListener::Began(const std::vector<cluster::ShellCommand>& list,
                                                                    cluster::Clock::time_point now) {
  list_ = &list;
  done_ = failed_ = running_ = 0;
  firstNotDone_ = 0;
  // Those that ran before count as done; their results stand.
  for (const cluster::ShellCommand& entry : list) {
    if (entry.Completed) Finished(entry);
  }
  line_.emplace(fd_, now, after_);
  return line_->NextDraw();
}

void StatusLineListener::Started(const cluster::ShellCommand&) { running_++; }

void StatusLineListener::Finished(const cluster::ShellCommand& entry) {
  done_++;
  if (!entry.Outcome) failed_++;
  if (entry.Ending != cluster::RunEnding::NotStarted && running_ > 0) running_--;
}

std::optional<cluster::Clock::time_point> StatusLineListener::Waiting(cluster::Clock::time_point now) {
  if (!line_ || list_ == nullptr) return std::nullopt;
  const std::vector<cluster::ShellCommand>& list = *list_;
  auto total = static_cast<std::int64_t>(list.size());
  while (firstNotDone_ < list.size() && list[firstNotDone_].Completed) firstNotDone_++;
  std::vector<std::string> names;
  for (std::size_t i = firstNotDone_; i < list.size() && names.size() <= namedInStatusLine; ++i) {
    if (!list[i].Completed) names.push_back(list[i].Host);
  }
  // Two names and "N more", or up to three names when that is all.
  if (names.size() > namedInStatusLine && total - done_ > static_cast<std::int64_t>(names.size())) {
    names.resize(namedInStatusLine);
  }
  // How many run at once tells something only where a bound holds the rest back.
  std::optional<std::int64_t> running;
  if (showRunning_) running = running_;
  line_->Update(now, done_, total, failed_, names, total - done_, running);
  return line_->NextDraw();
}

void StatusLineListener::Ended(const sigset_t* sleepMask) {
  if (line_) line_->Erase(sleepMask);
  line_.reset();
  list_ = nullptr;
}

}  // namespace cmd
