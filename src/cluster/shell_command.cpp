#include "cluster/shell_command.h"

#include <utility>

#include <fmt/format.h>

#include "hxlog/logger.h"

namespace cluster {

ShellCommand NewShellCommand(cluster::Scope scope, std::int64_t content, std::string host,
                             std::vector<std::string> args) {
  ProgramLookups lookups;
  return NewShellCommand(scope, content, std::move(host), std::move(args), lookups);
}

ShellCommand NewShellCommand(cluster::Scope scope, std::int64_t content, std::string host,
                             std::vector<std::string> args, ProgramLookups& lookups) {
  if (args.empty()) {
    hxlog::Fatal(std::nullopt, "A host command needs at least the program to run; it was given none.");
  }
  ShellCommand command;
  command.Scope = scope;
  command.Content = content;
  command.Host = std::move(host);
  command.CommandString = fmt::format("{}", fmt::join(args, " "));
  command.Command = PreparedCommand(std::move(args), lookups);
  return command;
}

}  // namespace cluster
