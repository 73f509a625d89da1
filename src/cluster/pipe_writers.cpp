#include "cluster/pipe_writers.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "operating/file_descriptor.h"
#include "operating/system.h"

namespace cluster {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// A number made only of digits, or -1.
long long numberIn(const char* text) {
  if (*text == '\0') return -1;
  char* end = nullptr;
  long long value = std::strtoll(text, &end, 10);
  return *end == '\0' && value >= 0 && *text >= '0' && *text <= '9' ? value : -1;
}

// The pipe inode that the link of descriptor fd of pid names, or 0.
ino_t pipeAt(const std::string& fdDir, const char* fd) {
  char target[64];
  ssize_t length = ::readlink(fmt::format("{}/{}", fdDir, fd).c_str(), target, sizeof target - 1);
  if (length <= 0) return 0;
  target[length] = '\0';
  std::string text(target);
  if (text.rfind("pipe:[", 0) != 0 || text.back() != ']') return 0;
  long long inode = numberIn(text.substr(6, text.size() - 7).c_str());
  return inode > 0 ? static_cast<ino_t>(inode) : 0;
}

// The text of a small /proc file, or "" once it cannot be read (its
// process gone, even in the middle of the read): this look must never fail
// a run.
std::string procText(const std::string& path) {
  auto text = operating::System->ReadFile(path);
  return text ? std::move(*text) : std::string();
}

// Whether descriptor fd of pid is open for writing (its fdinfo flags: an
// octal number on the line "flags:").
bool openForWriting(pid_t pid, const char* fd) {
  const std::string info = procText(fmt::format("/proc/{}/fdinfo/{}", pid, fd));
  const std::size_t at = info.starts_with("flags:") ? 0 : info.find("\nflags:");
  if (at == std::string::npos) return false;
  const char* value = info.c_str() + at + (at == 0 ? 6 : 7);
  return (std::strtol(value, nullptr, 8) & O_ACCMODE) != O_RDONLY;
}

// The descriptor of pid that writes into one of pipes, or "" when none.
std::string writerFd(pid_t pid, const std::vector<ino_t>& pipes) {
  std::string fdDir = fmt::format("/proc/{}/fd", pid);
  Dir dir(::opendir(fdDir.c_str()));
  if (!dir) return "";
  while (const dirent* entry = ::readdir(dir.get())) {
    ino_t pipe = pipeAt(fdDir, entry->d_name);
    if (pipe == 0 || std::find(pipes.begin(), pipes.end(), pipe) == pipes.end()) continue;
    if (openForWriting(pid, entry->d_name)) return entry->d_name;
  }
  return "";
}

// Signals pid through a descriptor of its own, having made sure that the
// process it names is the one that holds the pipe: a pid freed and taken
// again since the look is then never hit. Without such a descriptor the
// process is left alone.
void signalHolder(pid_t pid, const std::string& fd, const std::vector<ino_t>& pipes, int signal) {
  operating::FileDescriptor handle(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!handle.Valid()) return;
  ino_t pipe = pipeAt(fmt::format("/proc/{}/fd", pid), fd.c_str());
  if (std::find(pipes.begin(), pipes.end(), pipe) != pipes.end()) {
    ::syscall(SYS_pidfd_send_signal, handle.Get(), signal, nullptr, 0);
  }
}

// Calls visit with the pid of every other process, as far as /proc shows.
template <typename Visit>
void forEachOtherProcess(Visit visit) {
  Dir proc(::opendir("/proc"));
  if (!proc) return;
  pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(proc.get())) {
    long long number = numberIn(entry->d_name);
    if (number > 0 && static_cast<pid_t>(number) != self) visit(static_cast<pid_t>(number));
  }
}

}  // namespace

int SignalPipeWriters(const std::vector<ino_t>& pipes, int signal) {
  if (pipes.empty()) return 0;
  int signalled = 0;
  forEachOtherProcess([&](pid_t pid) {
    std::string fd = writerFd(pid, pipes);
    if (fd.empty()) return;
    signalHolder(pid, fd, pipes, signal);
    signalled++;
  });
  return signalled;
}

bool GroupHasOthers(pid_t group) {
  bool found = false;
  forEachOtherProcess([&](pid_t pid) {
    if (found || pid == group) return;
    std::string text = procText(fmt::format("/proc/{}/stat", pid));
    // After the name in parentheses: state, parent, process group.
    std::size_t close = text.rfind(')');
    if (close == std::string::npos) return;
    const char* at = text.c_str() + close + 1;
    while (*at == ' ') ++at;
    const char state = *at;
    if (state == '\0') return;
    char* end = nullptr;
    (void)std::strtoll(++at, &end, 10);  // the parent
    if (end == at) return;
    at = end;
    const long long pgrp = std::strtoll(at, &end, 10);
    if (end == at) return;
    found = pgrp == group && state != 'Z';
  });
  return found;
}

}  // namespace cluster
