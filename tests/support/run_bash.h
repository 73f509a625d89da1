// Runs a shell text in real bash, as a host would run the commands this
// program builds.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// Runs `bash -c text` in `cwd` with exactly the environment `env` (NAME=value
// entries), standard input from /dev/null and standard output and error to
// the given files; returns the exit status, or -1 when it did not exit.
int RunBash(const std::string& text, const std::vector<std::string>& env, const std::string& cwd,
            const std::string& stdoutPath, const std::string& stderrPath);

}  // namespace testsupport
