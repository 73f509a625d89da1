/*
 * Runs a function in a forked child and carries its text back over a pipe. The parent reads to the
 * end before it waits for the child, since a text larger than the pipe holds would otherwise leave
 * both waiting.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "support/spawn_child.h"

namespace testsupport {

std::string RunInChild(const std::function<std::string()>& body) {
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return "child failed: pipe";
  pid_t pid = ::fork();
  if (pid < 0) return "child failed: fork";
  if (pid == 0) {
    ::close(pipeFds[0]);
    std::string text;
    try {
      text = body();
    } catch (const std::exception& e) {
      text = std::string("child failed: exception ") + e.what();
    }
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t n = ::write(pipeFds[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string text;
  char buffer[4096];
  // End of file comes only once each copy of the writing end is closed, the parent's own included.
  for (;;) {
    ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  const auto status = WaitForChild(pid);
  if (!status) return "child failed: " + status.error().Message();
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return "child failed: status " + std::to_string(*status);
  return text;
}

bool DropRootPrivileges() {
  if (::geteuid() != 0) return true;
  // The groups go first, because after setuid the process no longer has the right to change them.
  return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

}  // namespace testsupport
