// The status line of a real run on a terminal of the process's own: drawn
// after a second, in place, erased at the end, and never holding up the run.
#include "cmd/status_line_listener.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/bash_list.h"
#include "support/growing_time.h"
#include "support/own_terminal.h"
#include "support/temp_dir.h"

namespace cmd {
namespace {

using cluster::CommandList;
using cluster::HXDBExecutor;
using cluster::RemoteOutput;
using cluster::RunOptions;
using cluster::SCOPE_HOSTS;
using testsupport::BashList;
using testsupport::OutcomeText;
using testsupport::OwnTerminal;
using testsupport::RunOnOwnTerminal;

// The frames drawn, each back at the line's start and the cursor left
// there, then the line erased.
const char* const framesThenErased =
    "(\r[0-9]+/[0-9]+ done, [0-9]+ failed, [0-9]+\\.[0-9] s[^\r]*\x1b\\[J\r)+\r\x1b\\[J";

TEST(StatusLineListenerTest, StatusLineIsDrawnAfterASecondAndErasedAtTheEnd) {
  std::string failure = RunOnOwnTerminal([&](const OwnTerminal& terminal) -> std::string {
    auto progress = std::make_shared<StatusLineListener>(terminal.program, false);
    CommandList list = BashList({"exit 0", "exit 2", "sleep 3", "sleep 3", "sleep 3", "sleep 3"});
    RemoteOutput output = HXDBExecutor(RunOptions{}, progress).ExecuteClusterCommand(SCOPE_HOSTS, list);
    if (output.NumErrors != 1) return fmt::format("{} failed", output.NumErrors);
    std::string drawn = terminal.Drain();
    // Redraws in place, none before a second has passed, then the line erased.
    if (!std::regex_match(drawn, std::regex(framesThenErased)))
      return "drawn otherwise: " + testing::PrintToString(drawn);
    if (std::regex_search(drawn, std::regex("\r[0-6]/6 done, [01] failed, 0\\."))) return "drawn too soon";
    // Once the first two have answered, the line names the next two.
    if (drawn.find(" s; waiting for h2, h3 and 2 more\x1b[J\r") == std::string::npos) return "h2, h3 never named";
    if (drawn.find("\r2/6 done, 1 failed, ") == std::string::npos) return "never 2/6 done";
    // Every frame waits for something: none once all six are done.
    if (drawn.find("6/6 done") != std::string::npos) return "drawn when all were done";
    return "";
  });
  EXPECT_EQ(failure, "");
}

// One run whose command's time limit comes while the terminal takes nothing;
// "slow: ..." when a crowded machine did not set that scene in time.
std::string runWithTheOutputStopped(double limit) {
  testsupport::TempDir dir;
  const std::string ended = dir.Path() + "/ended";
  const std::string ready = dir.Path() + "/ready";
  return RunOnOwnTerminal([&](const OwnTerminal& terminal) -> std::string {
    std::string drawn;
    RunOptions options;
    options.TimeLimitSeconds = limit;
    auto progress = std::make_shared<StatusLineListener>(terminal.program, false, std::chrono::milliseconds(0));
    // Output is stopped (Ctrl-S) once the line is on the screen, and comes
    // back only when the time limit has ended the command; it never would
    // if a redraw waited for the terminal. The command says it is ready
    // once its trap is set: without it, the limit's SIGTERM ends it before
    // it can say it was ended.
    bool endedBeforeTheStop = false;
    bool endedWhileStopped = false;
    bool neverReady = false;
    auto start = std::chrono::steady_clock::now();
    std::thread person([&] {
      pollfd shown{terminal.screen, POLLIN, 0};
      ::poll(&shown, 1, 30'000);
      drawn += terminal.Drain();
      ::tcflow(terminal.program, TCOOFF);
      endedBeforeTheStop = ::access(ended.c_str(), F_OK) == 0;
      for (int tries = 0; tries < 3000 && !endedWhileStopped; ++tries) {
        endedWhileStopped = ::access(ended.c_str(), F_OK) == 0;
        neverReady = ::access(ready.c_str(), F_OK) != 0 &&
                     std::chrono::steady_clock::now() - start > std::chrono::duration<double>(limit + 1);
        if (endedWhileStopped || neverReady) break;
        ::usleep(10'000);
      }
      ::usleep(200'000);  // the run is left waiting for the terminal, to erase
      ::tcflow(terminal.program, TCOON);
    });
    CommandList list = BashList({"trap 'touch " + ended + "; exit 0' TERM; : > " + ready + "; sleep 30 & wait"});
    HXDBExecutor(options, progress).ExecuteClusterCommand(SCOPE_HOSTS, list);
    person.join();
    drawn += terminal.Drain();
    if (endedBeforeTheStop) return "slow: the limit ended the command before the output was stopped";
    if (neverReady) return "slow: the command's trap was not set before its limit (a slow bash, not a redraw)";
    if (!endedWhileStopped) return "the time limit waited for the terminal (the command's trap was set in time)";
    if (OutcomeText((*list)[0].Outcome) != fmt::format("timed out after {} s", limit))
      return OutcomeText((*list)[0].Outcome);
    // What did reach the screen is whole frames, and the line is erased.
    if (!std::regex_match(drawn, std::regex(framesThenErased)))
      return "drawn otherwise: " + testing::PrintToString(drawn);
    return "";
  });
}

TEST(StatusLineListenerTest, ATerminalThatTakesNothingHoldsUpNeitherTheLimitNorTheEnd) {
  EXPECT_EQ(testsupport::WithGrowingTime(1,
                                         [](double limit) {
                                           std::string failure = runWithTheOutputStopped(limit);
                                           if (failure.rfind("slow: ", 0) == 0) return failure.substr(6);
                                           EXPECT_EQ(failure, "");
                                           return std::string();
                                         }),
            "");
}

}  // namespace
}  // namespace cmd
