#include "cluster/subprocess_set.h"

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace cluster {

namespace {

// How often to look again for a child whose end no descriptor announces,
// and how long each slice of an oversized watch list may wait.
constexpr timespec retryInterval{0, 50'000'000};
constexpr timespec sliceWait{0, 10'000'000};

}  // namespace

operating::Result<Subprocess*> SubprocessSet::Add(const std::string& path, const std::vector<std::string>& args,
                                                  Subprocess::Streams streams) {
  auto child = Subprocess::Start(path, args, streams);
  if (!child.ok()) return child.error();
  running_.push_back(std::move(child.value()));
  return running_.back().get();
}

std::unique_ptr<Subprocess> SubprocessSet::NextFinished() {
  if (finished_.empty()) return nullptr;
  std::unique_ptr<Subprocess> child = std::move(finished_.front());
  finished_.pop_front();
  return child;
}

void SubprocessSet::WaitAll() {
  while (!running_.empty()) DoWork();
}

bool SubprocessSet::sweep() {
  bool mustRetry = false;
  auto still = running_.begin();
  for (auto& child : running_) {
    // No descriptor to spare for the exit notice: look again shortly
    // rather than block in waitpid, where no signal would be seen.
    if (!child->WatchExit()) mustRetry = true;
    if (child->Done()) {
      finished_.push_back(std::move(child));
    } else {
      *still++ = std::move(child);
    }
  }
  running_.erase(still, running_.end());
  return mustRetry;
}

// Sends the signals caught since the last call on to every child still
// running, each to its whole group. A child stays here until its outputs
// close, so even a reaped one's group id still belongs to the members that
// hold them. A child that had ended before the first signal answered; the
// others are noted as interrupted.
void SubprocessSet::passOnInterrupts() {
  int caught = watch_.Caught();
  if (caught == passedOn_) return;
  // Asked more than once: the children had their chance to end cleanly.
  int signal = caught == 1 ? watch_.FirstCaught() : SIGKILL;
  for (const auto& child : running_) {
    if (passedOn_ == 0 && !child->TryReap()) child->NoteInterrupted(watch_.FirstCaught());
    ::kill(-child->Pid(), signal);
  }
  passedOn_ = caught;
}

void SubprocessSet::DoWork() {
  bool mustRetry = sweep();
  if (running_.empty()) return;

  fds_.clear();
  watched_.clear();
  for (const auto& child : running_) {
    for (int fd : {child->StdoutFd(), child->StderrFd()}) {
      if (fd < 0) continue;
      fds_.push_back({fd, POLLIN, 0});
      watched_.push_back({child.get(), Source::Output});
    }
    if (child->ExitNoticeFd() >= 0) {
      fds_.push_back({child->ExitNoticeFd(), POLLIN, 0});
      watched_.push_back({child.get(), Source::ExitNotice});
    }
  }

  // The watched signals get through only while the loop sleeps here, so
  // none can slip in between the look at the count and the sleep.
  const timespec* timeout = mustRetry ? &retryInterval : nullptr;
  if (::ppoll(fds_.data(), fds_.size(), timeout, watch_.SleepMask()) < 0 && errno != EINTR) {
    // More descriptors than the open-file limit lets one call watch:
    // watch them a slice at a time, with a short wait each, rather than hang.
    constexpr std::size_t slice = 1024;
    for (std::size_t from = 0; from < fds_.size(); from += slice) {
      std::size_t count = std::min(slice, fds_.size() - from);
      ::ppoll(fds_.data() + from, count, &sliceWait, watch_.SleepMask());
    }
  }
  passOnInterrupts();
  for (std::size_t k = 0; k < fds_.size(); ++k) {
    if (fds_[k].revents == 0) continue;
    Subprocess* child = watched_[k].child;
    if (watched_[k].source == Source::Output) {
      child->OnReadable(fds_[k].fd);
    } else {
      child->TryReap();
    }
  }
  sweep();
}

}  // namespace cluster
