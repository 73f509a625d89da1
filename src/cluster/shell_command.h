// One per-host or per-content command: what to run, and after the run what
// it wrote and how it ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cluster/prepared_command.h"
#include "cluster/scope.h"
#include "operating/error.h"

namespace cluster {

// How a command's run came to its end.
enum class RunEnding {
  Own,          // it ran and ended by itself, with whatever status
  NotStarted,   // it could not be started; Outcome says why
  Interrupted,  // a signal to this program was passed on to it while it ran,
                // and it then failed (the RemoteOutput names the signal)
  TimedOut,     // it ran out of time and was ended; Outcome says after how long
};

// The content of every host-wise command.
inline constexpr std::int64_t HostWiseContent = -2;

struct ShellCommand {
  cluster::Scope Scope = 0;
  // The content ID of a content-wise command; HostWiseContent otherwise.
  std::int64_t Content = HostWiseContent;
  // The target host of a host-wise command; empty otherwise.
  std::string Host;
  PreparedCommand Command;
  // The argument vector joined with single blanks, unquoted.
  std::string CommandString;
  std::string Stdout;
  std::string Stderr;
  // How the run ended: ok, or why it failed (could not start, non-zero
  // exit, signal, time limit).
  operating::Status Outcome;
  // The raw wait status of the process, once it has run and been reaped.
  std::optional<int> WaitStatus;
  // How long the process ran, from its start to its end; zero when it never started.
  std::chrono::steady_clock::duration Duration{};
  // Set once the process has run, whatever its outcome; it is never run again.
  bool Completed = false;
  RunEnding Ending = RunEnding::Own;
};

// A command list shared between whoever built it and every result of its run.
using CommandList = std::shared_ptr<std::vector<ShellCommand>>;

// A fresh command for args (element 0 the program, looked up through PATH
// now, a failed lookup kept for the run). An empty args is a caller's error
// and ends the process through the fatal unwind.
ShellCommand NewShellCommand(cluster::Scope scope, std::int64_t content, std::string host,
                             std::vector<std::string> args);
// The same, for one command of many that look their programs up in lookups.
ShellCommand NewShellCommand(cluster::Scope scope, std::int64_t content, std::string host,
                             std::vector<std::string> args, ProgramLookups& lookups);

}  // namespace cluster
