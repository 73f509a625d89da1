// The tuvo command line, on the real command tree, fed argument vectors made
// from the input (words apart by NUL bytes, as no argument can hold one).
// The cluster commands' actions are replaced by a recorder: the real one
// would connect to a database and end the process.
//
// Checked: the status is 0 or 1; status 0 is a recognised command with no
// output, the version line, nothing, or help whose first usage line is the
// tree's; status 1 writes "Error: ..." to standard error and nothing else.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/root_command.h"
#include "support/fuzz_support.h"
#include "support/memory_stream.h"

using fuzzing::check;

namespace {

const std::string versionLine = "TUVO version " TUVO_VERSION "\n";

// The first line of text that begins with "Usage: ", or "".
std::string firstUsageLine(const std::string& text) {
  std::size_t at = text.starts_with("Usage: ") ? 0 : text.find("\nUsage: ");
  if (at == std::string::npos) return "";
  if (text[at] == '\n') ++at;
  return text.substr(at, text.find('\n', at) - at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  std::string_view rest = fuzzing::inputText(data, size);
  while (!rest.empty() && args.size() < 16) {
    const std::size_t at = rest.find('\0');
    args.emplace_back(rest.substr(0, at));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }

  // A fresh tree each time: the flags keep their values between runs.
  cmd::initializePackageVariables();
  cmd::attachCommandsAndFlags();
  cmd::configureRootCommand();
  std::string ran;
  for (cmd::CommandNode* command : cmd::commandTable.ClusterCommands()) {
    command->SetAction([&ran](cmd::CommandNode& self, const std::vector<std::string>&) { ran = self.Name(); });
  }

  testsupport::MemoryStream outStream;
  testsupport::MemoryStream errStream;
  const int status = cmd::commandTable.rootCmd->Execute(args, outStream, errStream);
  const std::string out = outStream.Text();
  const std::string err = errStream.Text();
  check(status == 0 || status == 1, "the status is 0 or 1");
  if (status == 1) {
    check(err.starts_with("Error: "), "a parser error begins with \"Error: \"");
    check(out.empty(), "a parser error writes nothing on standard output");
    check(ran.empty(), "no action runs after a parser error");
    return 0;
  }
  check(err.empty(), "status 0 writes nothing on standard error");
  if (!ran.empty()) {
    check(out.empty(), "a recognised command prints nothing of its own");
    check(args.size() >= 2 && args[0] == "cluster", "only a cluster command runs");
    return 0;
  }
  if (out.empty() || out == versionLine) return 0;
  check(firstUsageLine(out) == "Usage: tuvo cluster <command>", "help carries the usage lines");
  return 0;
}
