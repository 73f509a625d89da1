/*
 * Words the reports about commands that were cut short. CutShortNote chooses by how the run ended
 * and prefers the error text of the outcome where there is one.
 */
#include "cmd/host_entry.h"

#include <fmt/format.h>

#include "cluster/subprocess.h"

namespace cmd {

// No value means that the command ended by itself; an empty text is still a note, given for a
// command not started whose outcome holds no error.
std::optional<std::string> CutShortNote(const cluster::ShellCommand& command, int signal, bool remote) {
  switch (command.Ending) {
    case cluster::RunEnding::Own:
      return std::nullopt;
    case cluster::RunEnding::NotStarted:
      return command.Outcome ? "" : command.Outcome.error().Message();
    case cluster::RunEnding::TimedOut: {
      std::string note = command.Outcome ? "timed out" : command.Outcome.error().Message();
      return remote ? note + "; its command may still be running there" : note;
    }
    case cluster::RunEnding::Interrupted:
      if (!remote) return "interrupted by " + cluster::SignalName(signal);
      return fmt::format("interrupted by {} before {} answered; its command may still be running there",
                         cluster::SignalName(signal), command.Host);
  }
  return std::nullopt;
}

std::string InterruptedLine(int signal, std::int64_t cutShort, std::int64_t hosts) {
  // The noun follows hosts and the verb follows cutShort: 1 and 4 give "1 out of 4 hosts was cut
  // short".
  return fmt::format("Interrupted by {}; {} out of {} host{} {} cut short", cluster::SignalName(signal), cutShort,
                     hosts, hosts == 1 ? "" : "s", cutShort == 1 ? "was" : "were");
}

}  // namespace cmd
