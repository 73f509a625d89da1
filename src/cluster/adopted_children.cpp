#include "cluster/adopted_children.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "operating/system.h"

namespace cluster {

namespace {

// Every child adopted so far, by any set: one still running when its set
// ended is reaped by a later set, once it has ended.
std::vector<AdoptedChildren::Adopted>& adopted() {
  static std::vector<AdoptedChildren::Adopted> children;
  return children;
}

// Our children that were there before the set began: the caller's own,
// never ours to reap.
std::unordered_set<pid_t>& callers() {
  static std::unordered_set<pid_t> children;
  return children;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

constexpr std::uint8_t sentTerm = 1;
constexpr std::uint8_t sentKill = 2;

// A number made only of digits, or -1.
long long numberIn(const char* text) {
  if (*text < '0' || *text > '9') return -1;
  char* end = nullptr;
  long long value = std::strtoll(text, &end, 10);
  return *end == '\0' ? value : -1;
}

// The whole of a small /proc file, or "" once it cannot be read (its
// process gone, even in the middle of the read): a look must never fail a run.
std::string readAll(const std::string& path) {
  auto text = operating::System->ReadFile(path);
  return text ? std::move(*text) : std::string();
}

bool procIsOurs() {
  char target[32];
  ssize_t length = ::readlink("/proc/self", target, sizeof target - 1);
  if (length <= 0) return false;
  target[length] = '\0';
  return numberIn(target) == ::getpid();
}

// Our children, living and ended, from every thread's list.
std::vector<pid_t> listChildren() {
  std::vector<pid_t> children;
  Dir tasks(::opendir("/proc/self/task"));
  if (!tasks) return children;
  while (const dirent* entry = ::readdir(tasks.get())) {
    if (numberIn(entry->d_name) <= 0) continue;
    std::string text = readAll(fmt::format("/proc/self/task/{}/children", entry->d_name));
    const char* at = text.c_str();
    while (*at != '\0') {
      char* end = nullptr;
      long long pid = std::strtoll(at, &end, 10);
      if (end == at) break;
      if (pid > 0) children.push_back(static_cast<pid_t>(pid));
      at = end;
      while (*at == ' ' || *at == '\n') ++at;
    }
  }
  return children;
}

// Whether the child has ended, reaping it if so.
bool reapIfEnded(const AdoptedChildren::Adopted& child) {
  siginfo_t info{};
  int done;
  do {
    done = child.pidfd >= 0 ? ::waitid(P_PIDFD, static_cast<id_t>(child.pidfd), &info, WEXITED | WNOHANG)
                            : ::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG);
  } while (done < 0 && errno == EINTR);
  return done < 0 || info.si_pid != 0;
}

void forget(std::vector<AdoptedChildren::Adopted>& children, std::size_t at) {
  if (children[at].pidfd >= 0) ::close(children[at].pidfd);
  children[at] = children.back();
  children.pop_back();
}

void reapEnded() {
  auto& children = adopted();
  for (std::size_t k = children.size(); k-- > 0;) {
    if (reapIfEnded(children[k])) forget(children, k);
  }
}

// Whether one of pid's descriptors writes into one of pipes.
bool holdsPipe(pid_t pid, const std::vector<ino_t>& pipes) {
  std::string fdDir = fmt::format("/proc/{}/fd", pid);
  Dir dir(::opendir(fdDir.c_str()));
  if (!dir) return false;
  while (const dirent* entry = ::readdir(dir.get())) {
    char target[64];
    ssize_t length = ::readlinkat(::dirfd(dir.get()), entry->d_name, target, sizeof target - 1);
    if (length <= 0) continue;
    target[length] = '\0';
    std::string text(target);
    if (!text.starts_with("pipe:[") || text.back() != ']') continue;
    long long inode = numberIn(text.substr(6, text.size() - 7).c_str());
    if (inode <= 0 || std::find(pipes.begin(), pipes.end(), static_cast<ino_t>(inode)) == pipes.end()) continue;
    // Open for writing: the octal flags on the line "flags:" of its fdinfo.
    std::string info = readAll(fmt::format("/proc/{}/fdinfo/{}", pid, entry->d_name));
    std::size_t at = info.starts_with("flags:") ? 0 : info.find("\nflags:");
    if (at == std::string::npos) continue;
    if ((std::strtol(info.c_str() + at + (at == 0 ? 6 : 7), nullptr, 8) & O_ACCMODE) != O_RDONLY) return true;
  }
  return false;
}

void signalChild(const AdoptedChildren::Adopted& child, int signal) {
  if (child.pidfd >= 0) {
    ::syscall(SYS_pidfd_send_signal, child.pidfd, signal, nullptr, 0);
  } else {
    ::kill(child.pid, signal);
  }
}

}  // namespace

AdoptedChildren::AdoptedChildren() : procIsOurs_(procIsOurs()) {
  int was = 0;
  if (::prctl(PR_GET_CHILD_SUBREAPER, &was) == 0 && was == 0) {
    restoreSubreaper_ = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  }
  if (!procIsOurs_) return;
  reapEnded();
  callers().clear();
  for (pid_t pid : listChildren()) {
    auto& children = adopted();
    bool known = std::any_of(children.begin(), children.end(), [pid](const Adopted& c) { return c.pid == pid; });
    if (!known) callers().insert(pid);
  }
}

AdoptedChildren::~AdoptedChildren() {
  // A child of the set's that was dropped unreaped (an unwinding run) is
  // taken as adopted here, and reaped once it ends.
  Look({});
  // Those still running (connection masters, daemons) may be many: their
  // descriptors go, as the next run needs room for its own children. Their
  // pids stay ours until a later look reaps them.
  for (Adopted& child : adopted()) {
    if (child.pidfd >= 0) ::close(child.pidfd);
    child.pidfd = -1;
  }
  if (restoreSubreaper_) ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

void AdoptedChildren::Look(const std::unordered_set<pid_t>& started) {
  if (!procIsOurs_) return;
  auto& children = adopted();
  for (pid_t pid : listChildren()) {
    if (started.contains(pid) || callers().contains(pid)) continue;
    if (std::any_of(children.begin(), children.end(), [pid](const Adopted& c) { return c.pid == pid; })) continue;
    // Our child, not reaped: the number is its own until we reap it.
    children.push_back(Adopted{pid, static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)), 0});
  }
  reapEnded();
  sessions_.clear();
  for (const Adopted& child : children) sessions_.insert(::getsid(child.pid));
}

void AdoptedChildren::AddExitNotices(std::vector<int>& fds) const {
  for (const Adopted& child : adopted()) {
    if (child.pidfd >= 0) fds.push_back(child.pidfd);
  }
}

void AdoptedChildren::OnExitNotice(int fd) {
  auto& children = adopted();
  for (std::size_t k = 0; k < children.size(); ++k) {
    if (children[k].pidfd != fd) continue;
    if (reapIfEnded(children[k])) forget(children, k);
    return;
  }
}

void AdoptedChildren::SignalHolders(const std::vector<ino_t>& pipes, int signal) {
  if (pipes.empty()) return;
  std::uint8_t bit = signal == SIGKILL ? sentKill : sentTerm;
  for (Adopted& child : adopted()) {
    if ((child.signalled & bit) != 0 || !holdsPipe(child.pid, pipes)) continue;
    signalChild(child, signal);
    // A group it leads carries its number, still ours.
    if (::getpgid(child.pid) == child.pid) ::kill(-child.pid, signal);
    child.signalled |= bit;
  }
}

bool AdoptedChildren::AnyInSession(pid_t session) const { return sessions_.contains(session); }

}  // namespace cluster
