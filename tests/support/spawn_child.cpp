/*
 * Turns a description of a child's streams, directory, arguments and environment into one
 * posix_spawnp call, and reaps the child by its process id. SpawnChild returns as soon as the
 * child is started; its id then goes to WaitForChild, once, since a reaped id no longer names the
 * child.
 */
#include "support/spawn_child.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace testsupport {

namespace {

void addStream(posix_spawn_file_actions_t* actions, const ChildStream& stream, int target) {
  switch (stream.kind) {
    case ChildStream::Kind::Inherited:
      break;
    case ChildStream::Kind::Null:
      posix_spawn_file_actions_addopen(actions, target, "/dev/null", target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
      break;
    case ChildStream::Kind::Descriptor:
      posix_spawn_file_actions_adddup2(actions, stream.fd, target);
      break;
    case ChildStream::Kind::File:
      posix_spawn_file_actions_addopen(actions, target, stream.path.c_str(), stream.flags, 0644);
      break;
  }
}

// The pointers borrow from the strings, so texts must outlive the result unchanged. The null at
// the end closes the array, as posix_spawnp needs.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (const std::string& text : texts) result.push_back(const_cast<char*>(text.c_str()));
  result.push_back(nullptr);
  return result;
}

}  // namespace

operating::Result<pid_t> SpawnChild(const ChildSetup& setup) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  addStream(&actions, setup.input, STDIN_FILENO);
  addStream(&actions, setup.output, STDOUT_FILENO);
  addStream(&actions, setup.error, STDERR_FILENO);
  // Added after the streams, so a relative File path is opened from this process's directory, not
  // from the child's.
  if (!setup.directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, setup.directory.c_str());

  std::vector<char*> argv = pointers(setup.argv);
  std::vector<char*> env;
  if (setup.env) env = pointers(*setup.env);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), setup.env ? env.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp hands back the error number as its result, so errno is not consulted.
  if (spawned != 0) return operating::Error(std::strerror(spawned), spawned);
  return pid;
}

operating::Result<int> WaitForChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return operating::Error(std::string("waitpid: ") + std::strerror(errno), errno);
  }
  return status;
}

}  // namespace testsupport
