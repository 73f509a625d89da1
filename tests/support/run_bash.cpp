/*
 * Runs a shell text in bash through SpawnChild and waits for it to end, throwing when bash cannot
 * be started or waited for.
 */
#include "support/run_bash.h"

#include <fcntl.h>
#include <sys/wait.h>

#include <stdexcept>

#include "support/spawn_child.h"

namespace testsupport {

int RunBash(const std::string& text, const std::vector<std::string>& env, const std::string& cwd,
            const std::string& stdoutPath, const std::string& stderrPath) {
  ChildSetup setup;
  setup.argv = {"/bin/bash", "-c", text};
  setup.env = env;
  setup.directory = cwd;
  // Truncating means the file holds only this run's output, even when a path is used again.
  setup.output = ChildStream::File(stdoutPath, O_WRONLY | O_CREAT | O_TRUNC);
  setup.error = ChildStream::File(stderrPath, O_WRONLY | O_CREAT | O_TRUNC);
  const auto pid = SpawnChild(setup);
  if (!pid) throw std::runtime_error("cannot start bash");
  const auto status = WaitForChild(*pid);
  if (!status) throw std::runtime_error("waitpid failed");
  return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

}  // namespace testsupport
