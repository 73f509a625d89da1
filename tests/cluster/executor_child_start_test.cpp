// What a child gets from its start. The caller's own state must not reach
// the child: its handlers, ignored and blocked signals, descriptors opened
// without close-on-exec (low ones and high ones), its session; and a
// failed exec reads as it always did.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cluster/child_environment.h"
#include "cluster/executor.h"
#include "support/bash_list.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace cluster {
namespace {

using testsupport::OutcomeText;

void noteSignal(int /*signal*/) {}

// Leaves this process as a careless caller would: a handler, two ignored
// signals, two blocked ones, and descriptors without close-on-exec, one
// low and one far above the rest.
bool disturbCaller() {
  struct sigaction handled {};
  handled.sa_handler = noteSignal;
  struct sigaction ignored {};
  ignored.sa_handler = SIG_IGN;
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGHUP);
  sigaddset(&blocked, SIGUSR2);
  int low = ::open("/dev/null", O_RDONLY);
  return ::sigaction(SIGUSR1, &handled, nullptr) == 0 && ::sigaction(SIGPIPE, &ignored, nullptr) == 0 &&
         ::sigaction(SIGQUIT, &ignored, nullptr) == 0 && ::sigprocmask(SIG_BLOCK, &blocked, nullptr) == 0 && low >= 0 &&
         ::dup2(low, 900) == 900;
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::string output;
  std::string outcome;
  // Turns the output into what is compared (none: all of it).
  std::string (*reading)(const std::string&) = nullptr;
};

// The signal masks of /proc/PID/status, leaving out the two signals that
// the C library keeps for itself: its posix_spawn passes them on ignored.
std::string signalMasks(const std::string& status) {
  std::string text;
  std::size_t at = 0;
  while (at < status.size()) {
    std::size_t end = status.find('\n', at);
    if (end == std::string::npos) end = status.size();
    std::string line = status.substr(at, end - at);
    at = end + 1;
    for (const char* field : {"SigBlk:", "SigIgn:", "SigCgt:"}) {
      if (line.rfind(field, 0) != 0) continue;
      unsigned long long mask = std::stoull(line.substr(std::string(field).size()), nullptr, 16);
      mask &= ~((1ULL << (SIGRTMIN - 1)) - (1ULL << 31));
      text += std::string(field) + " " + std::to_string(mask) + "\n";
    }
  }
  return text;
}

// Runs each case alone in a cluster run, and one merged local command;
// returns every difference from what was expected.
std::string runCases(const std::vector<Case>& cases) {
  std::string faults;
  auto environment = std::make_shared<const ChildEnvironment>(
      std::vector<std::pair<std::string, std::string>>{{"TUVO_START_PROBE", "given"}});
  for (const Case& c : cases) {
    auto list = std::make_shared<std::vector<ShellCommand>>();
    list->push_back(NewShellCommand(SCOPE_HOSTS, HostWiseContent, "here", c.args));
    list->front().Command.SetEnvironment(environment);
    HXDBExecutor().ExecuteClusterCommand(SCOPE_HOSTS, list);
    const ShellCommand& entry = list->front();
    std::string got = entry.Stdout + entry.Stderr;
    if (c.reading != nullptr) got = c.reading(got);
    if (got != c.output || OutcomeText(entry.Outcome) != c.outcome) {
      faults += std::string(c.name) + ": [" + got + "] " + OutcomeText(entry.Outcome) + "\n";
    }
  }
  LocalOutput local = HXDBExecutor().ExecuteLocalCommand("echo out; echo err >&2; ls /proc/self/fd");
  if (local.Output != "out\nerr\n0\n1\n2\n3\n" || !local.Outcome) {
    faults += "merged: [" + local.Output + "] " + OutcomeText(local.Outcome) + "\n";
  }
  return faults;
}

TEST(ExecutorChildStartTest, TheChildGetsAFreshStart) {
  testsupport::TempDir dir;
  std::string script = dir / "no-interpreter";
  testsupport::WriteFile(script, "#!/nonexistent/tuvo-interpreter\n");
  std::string garbage = dir / "garbage";
  testsupport::WriteFile(garbage,
                         "\x7f"
                         "ELF not really\n");
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(garbage.c_str(), 0755), 0);
  const std::vector<Case> cases = {
      {"no signal blocked, ignored or caught",
       {"cat", "/proc/self/status"},
       "SigBlk: 0\nSigIgn: 0\nSigCgt: 0\n",
       "<none>",
       signalMasks},
      // pid, process group and session the same; no controlling terminal.
      {"a session of its own",
       {"bash", "-c", "read -r -a f < /proc/self/stat; echo $(( f[0] == f[4] && f[0] == f[5] )) ${f[6]}"},
       "1 0\n",
       "<none>"},
      {"standard input is the null device", {"readlink", "/proc/self/fd/0"}, "/dev/null\n", "<none>"},
      // A descriptor leaked from the caller would show beside ls's own 3.
      {"no descriptor but 0, 1 and 2 inherited", {"ls", "/proc/self/fd"}, "0\n1\n2\n3\n", "<none>"},
      {"outputs apart", {"bash", "-c", "echo out; echo err >&2"}, "out\nerr\n", "<none>"},
      {"the environment given", {"printenv", "TUVO_START_PROBE"}, "given\n", "<none>"},
      {"program missing",
       {"/nonexistent/tuvo-program"},
       "",
       R"(exec: "/nonexistent/tuvo-program": no such file or directory)"},
      {"program not executable", {"/dev/null"}, "", R"(exec: "/dev/null": permission denied)"},
      {"a directory", {dir.Path()}, "", "exec: \"" + dir.Path() + "\": permission denied"},
      {"interpreter missing", {script}, "", "exec: \"" + script + "\": no such file or directory"},
      {"not a program", {garbage}, "", "exec: \"" + garbage + "\": exec format error"},
      {"program not in PATH",
       {"nosuch-tuvo-program"},
       "",
       R"(exec: "nosuch-tuvo-program": executable file not found in $PATH)"},
  };
  std::string got = testsupport::RunInChild([&] {
    if (!disturbCaller()) return std::string("cannot disturb the caller");
    return runCases(cases);
  });
  EXPECT_EQ(got, "");
}

}  // namespace
}  // namespace cluster
