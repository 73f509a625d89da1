#include "cmd/execute.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "cmd/fatal_reason.h"
#include "cmd/interrupted.h"
#include "cmd/root_command.h"
#include "hxlog/fatal_error.h"
#include "hxlog/log_file.h"
#include "hxlog/logger.h"
#include "operating/standard_descriptors.h"
#include "operating/streams.h"
#include "util/visible_controls.h"

namespace cmd {

namespace {

// A fatal text may carry a path or a server's message: on a terminal its
// control characters are shown, as on every logged line.
std::string fatalText(const std::string& text) { return operating::IsTerminal(2) ? util::VisibleControls(text) : text; }

// Output that did not reach standard output (a full disk, /dev/full) is
// said, if the logger has not said it yet, and fails a run that succeeded:
// a script must not take a cut report for a whole one.
int withOutputChecked(int status) {
  const int failure = operating::StandardOutputFailure();
  hxlog::SayStandardOutputFailure(failure);
  return status == 0 && failure != 0 ? 1 : status;
}

}  // namespace

int Execute(int argc, char** argv) {
  // Before anything opens a file or a socket: the descriptors that the
  // caller handed over, then the standard ones that it left closed.
  operating::NoteDescriptorsOpenAtStart();
  operating::ReopenClosedStandardDescriptors();
  operating::IgnoreBrokenPipes();
  try {
    initializePackageVariables();
    attachCommandsAndFlags();
    hxlog::InitializeLogging("tuvo_cli", "");
    // Every line, on the terminal and in the file, is the bare message.
    hxlog::SetLogPrefixFunc([](const std::string&) { return std::string(); });
    configureRootCommand();

    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // Writers straight onto descriptors 1 and 2, which keep nothing back:
    // the C++ standard streams would build their locale at every start.
    const int status = commandTable.rootCmd->Execute(args, *operating::NewStandardOutput(),
                                                     *operating::NewStandardError(), operating::IsTerminal(2));
    return withOutputChecked(status);
  } catch (const Interrupted& interrupted) {
    std::fflush(nullptr);
    (void)withOutputChecked(0);
    endBySignal(interrupted.Signal());
  } catch (const std::exception& fatal) {
    std::fflush(nullptr);
    (void)withOutputChecked(0);
    (void)operating::NewStandardError()->Write(fatalText(FatalReason(fatal)) + "\n");
    return hxlog::FatalExitStatus;
  }
}

void exitWithReturnCode(const operating::Status& error) {
  std::fflush(nullptr);
  std::exit(withOutputChecked(error.ok() ? 0 : 1));
}

}  // namespace cmd
