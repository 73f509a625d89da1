// The executor's children never share our terminal, and the signals that
// end this program reach them while they run.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cluster/executor.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace cluster {
namespace {

using testsupport::ReadFile;

CommandList bashList(const std::vector<std::string>& scripts) {
  auto list = std::make_shared<std::vector<ShellCommand>>();
  for (const auto& script : scripts) {
    list->push_back(NewShellCommand(SCOPE_HOSTS, HostWiseContent, "here", {"bash", "-c", script}));
  }
  return list;
}

std::string errorText(const std::optional<operating::Error>& error) { return error ? error->Message() : "<none>"; }

// Where the probe runs: its process group, its session and its terminal
// (fields 5, 6 and 7 of /proc/PID/stat), and whether /dev/tty opens.
const char* const kTerminalProbe =
    "read -r -a f < /proc/$$/stat\n"
    "[ \"${f[4]}\" = $$ ] && echo own-group\n"
    "[ \"${f[5]}\" = $$ ] && echo own-session\n"
    "[ \"${f[6]}\" = 0 ] && echo no-terminal\n"
    "if ( : </dev/tty ) 2>/dev/null; then echo tty-opens; else echo tty-refused; fi\n";

const char* const kAlone = "own-group\nown-session\nno-terminal\ntty-refused\n";

// Makes a fresh pseudo-terminal the controlling terminal of this process,
// which must lead a session of its own without one.
bool takeTerminal() {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
  const char* name = ::ptsname(master);
  if (name == nullptr || ::open(name, O_RDWR | O_CLOEXEC) < 0) return false;
  return ::open("/dev/tty", O_RDWR | O_CLOEXEC) >= 0;
}

TEST(InterruptTest, ChildrenRunAloneWithoutOurTerminal) {
  // Run with a terminal of our own, as an administrator's shell would have
  // one: without the children's own sessions they would inherit it.
  std::string got = testsupport::RunInChild([] {
    if (::setsid() < 0 || !takeTerminal()) return std::string("no terminal to test with");
    HXDBExecutor executor;
    CommandList list = bashList({kTerminalProbe, kTerminalProbe});
    RemoteOutput output = executor.ExecuteClusterCommand(SCOPE_HOSTS, list);
    std::string text;
    for (const ShellCommand& entry : *list) text += entry.Stdout + entry.Stderr + "--\n";
    LocalOutput local = executor.ExecuteLocalCommand(kTerminalProbe);
    return text + local.Output + "--\n";
  });
  std::string alone = std::string(kAlone) + "--\n";
  EXPECT_EQ(got, alone + alone + alone);
}

// A host command that traps sig, with a grandchild in its group that traps
// it too; each writes a marker in dir. A command that gets no signal ends
// with status 9 after at most 30 seconds, so a fault fails instead of hanging.
std::string trappingCommand(const std::string& dir, int i, const std::string& sig) {
  std::string n = std::to_string(i);
  return "trap 'echo " + sig + " >> " + dir + "/child." + n + "; exit 3' " + sig +
         "\n"
         "bash -c 'sleep 30 </dev/null >/dev/null 2>&1 & s=$!; trap \"echo " +
         sig + " >> " + dir + "/grandchild." + n + "; kill $s 2>/dev/null; exit 0\" " + sig + "; touch " + dir +
         "/ready." + n +
         "; wait $s; exit 9'\n"
         "exit 9\n";
}

// Sends sig to the executor's own process once every command is ready.
std::string senderCommand(const std::string& dir, int commands, const std::string& sig) {
  return "trap '' " + sig + "\nfor n in $(seq 600); do [ $(ls " + dir + " | grep -c '^ready') -ge " +
         std::to_string(commands) + " ] && break; sleep 0.05; done\nkill -" + sig + " $PPID\n";
}

TEST(InterruptTest, CaughtSignalReachesEveryGroupAndTheRunWaitsForThem) {
  struct Case {
    int signal;
    const char* name;
  } cases[] = {{SIGTERM, "TERM"}, {SIGINT, "INT"}, {SIGHUP, "HUP"}, {SIGQUIT, "QUIT"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    constexpr int workers = 3;
    std::vector<std::string> scripts;
    for (int i = 0; i < workers; ++i) scripts.push_back(trappingCommand(dir.Path(), i, c.name));
    scripts.push_back(senderCommand(dir.Path(), workers, c.name));
    CommandList list = bashList(scripts);

    RemoteOutput output = HXDBExecutor().ExecuteClusterCommand(SCOPE_HOSTS, list);

    EXPECT_EQ(output.Interrupted, c.signal);
    for (int i = 0; i < workers; ++i) {
      SCOPED_TRACE(i);
      const ShellCommand& entry = (*list)[static_cast<std::size_t>(i)];
      EXPECT_TRUE(entry.Completed);
      EXPECT_EQ(errorText(entry.Error), "exit status 3") << entry.Stderr;
      EXPECT_EQ(ReadFile(dir.Join("child." + std::to_string(i))), std::string(c.name) + "\n");
      EXPECT_EQ(ReadFile(dir.Join("grandchild." + std::to_string(i))), std::string(c.name) + "\n");
    }
    EXPECT_GE(output.NumErrors, workers);

    // The program's own handling is back as it was.
    struct sigaction now {};
    ASSERT_EQ(::sigaction(c.signal, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    sigset_t mask;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, nullptr, &mask), 0);
    EXPECT_FALSE(sigismember(&mask, c.signal));
  }
}

TEST(InterruptTest, SecondSignalKillsTheGroups) {
  // The commands note the signal and carry on; only the second one ends them.
  testsupport::TempDir dir;
  const std::string d = dir.Path();
  constexpr int workers = 2;
  std::vector<std::string> scripts;
  for (int i = 0; i < workers; ++i) {
    std::string n = std::to_string(i);
    scripts.push_back("trap 'echo TERM >> " + d + "/noted." + n + "' TERM; touch " + d + "/ready." + n +
                      "; for t in $(seq 600); do sleep 0.05; done; exit 9");
  }
  scripts.push_back(senderCommand(d, workers, "TERM") + "for n in $(seq 600); do [ $(ls " + d +
                    " | grep -c '^noted') -ge " + std::to_string(workers) +
                    " ] && break; sleep 0.05; done\nkill -TERM $PPID\n");
  CommandList list = bashList(scripts);

  RemoteOutput output = HXDBExecutor().ExecuteClusterCommand(SCOPE_HOSTS, list);

  EXPECT_EQ(output.Interrupted, SIGTERM);
  for (int i = 0; i < workers; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(errorText((*list)[static_cast<std::size_t>(i)].Error), "signal: killed");
    EXPECT_EQ(ReadFile(d + "/noted." + std::to_string(i)), "TERM\n");
  }
}

TEST(InterruptTest, UninterruptedRunNamesNoSignal) {
  HXDBExecutor executor;
  EXPECT_EQ(executor.ExecuteClusterCommand(SCOPE_HOSTS, bashList({"true", "exit 1"})).Interrupted, 0);
  EXPECT_EQ(executor.ExecuteLocalCommand("true").Interrupted, 0);
}

TEST(InterruptTest, IgnoredSignalStaysIgnored) {
  // Under nohup the hang-up is ignored: a run must not start to catch it.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGHUP, &ignore, &before), 0);
  LocalOutput output = HXDBExecutor().ExecuteLocalCommand("kill -HUP $PPID; echo still here");
  struct sigaction after {};
  ::sigaction(SIGHUP, &before, &after);
  EXPECT_EQ(output.Output, "still here\n");
  EXPECT_EQ(output.Interrupted, 0);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
}

TEST(InterruptTest, LocalCommandIsInterruptedToo) {
  LocalOutput output = HXDBExecutor().ExecuteLocalCommand("trap 'echo passed on; exit 4' INT; kill -INT $PPID; "
                                                          "for t in $(seq 600); do sleep 0.05; done; exit 9");
  EXPECT_EQ(output.Interrupted, SIGINT);
  EXPECT_EQ(output.Output, "passed on\n");
  EXPECT_EQ(errorText(output.Error), "exit status 4");
}

}  // namespace
}  // namespace cluster
