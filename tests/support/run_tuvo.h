// Runs the real tuvo binary (or any program) with a private home directory:
// inside a private mount namespace where /etc/passwd is a copy in which the
// current user's home is a fresh temporary directory, so the program's log
// directory never lands in the machine's real home. It also runs in a network
// namespace of its own with only loopback, so no test reaches a real server.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct RunResult {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

struct RunOptions {
  // Text for standard input; without it standard input is /dev/null.
  std::optional<std::string> input;
  // Environment variables set (or replaced) for the program.
  std::vector<std::pair<std::string, std::string>> env;
};

// Why a private home cannot be made here (not root, no mount namespaces),
// or nothing when it can. Tests skip on a reason.
std::optional<std::string> PrivateHomeUnavailable();

// A fresh home directory for the current user, removed again on
// destruction. Only to be made when PrivateHomeUnavailable() is empty.
class PrivateHome {
 public:
  PrivateHome();
  ~PrivateHome();
  PrivateHome(const PrivateHome&) = delete;
  PrivateHome& operator=(const PrivateHome&) = delete;

  const std::string& Home() const { return home_; }
  std::string LogDirectory() const { return home_ + "/hxAdminLogs"; }
  // The path of the log file named after today's local date.
  std::string TodaysLogFile() const;

  // Runs the tuvo binary with the given words after its name.
  RunResult Tuvo(const std::vector<std::string>& args, const RunOptions& options = {}) const;
  // Runs any program (found through PATH) with this home.
  RunResult Run(const std::vector<std::string>& argv, const RunOptions& options = {}) const;

 private:
  std::string base_;
  std::string home_;
  std::string passwd_;
};

}  // namespace testsupport
