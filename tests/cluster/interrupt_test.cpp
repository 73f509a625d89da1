// The executor's children never share our terminal, and the signals that
// end this program reach them while they run.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cluster/executor.h"
#include "support/bash_list.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace cluster {
namespace {

using testsupport::BashList;
using testsupport::OutcomeText;

using testsupport::ReadFile;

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
    CommandList list = BashList({kTerminalProbe, kTerminalProbe});
    RemoteOutput output = executor.ExecuteClusterCommand(SCOPE_HOSTS, list);
    std::string text;
    for (const ShellCommand& entry : *list) text += entry.Stdout + entry.Stderr + "--\n";
    LocalOutput local = executor.ExecuteLocalCommand(kTerminalProbe);
    return text + local.Output + "--\n";
  });
  std::string alone = std::string(kAlone) + "--\n";
  EXPECT_EQ(got, alone + alone + alone);
}

// Shell lines that start a sleeper of seconds (thirty) in the background,
// its pid in $s. It ignores sig from its first instant (the shell ignores
// sig while it starts it; the script sets its own trap after), so the
// signal passed to its group leaves it running: only SIGKILL or the
// script's trap ends it.
std::string startSleeper(const std::string& sig, int seconds = 30) {
  return "trap \"\" " + sig + "\nsleep " + std::to_string(seconds) + " </dev/null >/dev/null 2>&1 & s=$!\n";
}

// Shell lines that wait for the sleeper and then end with status 9, so a
// command no signal reached fails instead of hanging. A trapped signal
// interrupts the wait builtin, which is then simply taken up again: only
// a trap that exits, or SIGKILL, ends the wait early, or the sleeper's end
// (bash answers a wait for it with its status again and again). Nothing
// runs in the foreground meanwhile: a signal passed to the group while a
// loop runs a command in the foreground kills that command and can cut the
// loop short, and bash can lose a trapped SIGINT that lands then.
const char* const kWaitForSleeper = "while wait $s; [ $? -gt 128 ] && [ -e /proc/$s ]; do :; done\nexit 9\n";

// Shell lines that wait, bounded, until the files in dir whose names start
// with prefix hold count lines between them. A line is written at once, so
// a file created but not yet written counts for nothing.
std::string untilLines(const std::string& dir, const std::string& prefix, int count) {
  return "for n in $(seq 600); do [ $(cat " + dir + "/" + prefix + "* 2>/dev/null | wc -l) -ge " +
         std::to_string(count) + " ] && break; sleep 0.05; done\n";
}

// A host command that notes each sig it gets in dir and carries on, until
// its sleeper of seconds ends (its pid in dir/sleeper.I); it says it is
// ready once its trap is in place.
std::string notingCommand(const std::string& dir, int i, const std::string& sig, int seconds = 30) {
  std::string n = std::to_string(i);
  return startSleeper(sig, seconds) + "echo $s > " + dir + "/sleeper." + n + "\ntrap 'echo " + sig + " >> " + dir +
         "/noted." + n + "' " + sig + "\necho ready > " + dir + "/ready." + n + "\n" + kWaitForSleeper;
}

// A host command that traps sig, with a grandchild in its group that traps
// it too; each writes a marker in dir. The grandchild says it is ready once
// its trap is in place.
std::string trappingCommand(const std::string& dir, int i, const std::string& sig) {
  std::string n = std::to_string(i);
  std::string grandchild = startSleeper(sig) + "trap \"echo " + sig + " >> " + dir + "/grandchild." + n +
                           "; kill -KILL $s; exit 0\" " + sig + "\necho ready > " + dir + "/ready." + n + "\n" +
                           kWaitForSleeper;
  return "trap 'echo " + sig + " >> " + dir + "/child." + n + "; exit 3' " + sig + "\nbash -c '" + grandchild +
         "'\nexit 9\n";
}

// Sends sig to the executor's own process once every command is ready. It
// ignores sig itself, as do the commands it runs, when the run passes the
// signal on to its group.
std::string senderCommand(const std::string& dir, int commands, const std::string& sig) {
  return "trap '' " + sig + "\n" + untilLines(dir, "ready", commands) + "kill -" + sig + " $PPID\n";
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
    CommandList list = BashList(scripts);

    RemoteOutput output = HXDBExecutor().ExecuteClusterCommand(SCOPE_HOSTS, list);

    EXPECT_EQ(output.Interrupted, c.signal);
    for (int i = 0; i < workers; ++i) {
      SCOPED_TRACE(i);
      const ShellCommand& entry = (*list)[static_cast<std::size_t>(i)];
      EXPECT_TRUE(entry.Completed);
      EXPECT_EQ(OutcomeText(entry.Outcome), "exit status 3") << entry.Stderr;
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
  const std::string& d = dir.Path();
  constexpr int workers = 2;
  std::vector<std::string> scripts;
  for (int i = 0; i < workers; ++i) scripts.push_back(notingCommand(d, i, "TERM"));
  scripts.push_back(senderCommand(d, workers, "TERM") + untilLines(d, "noted", workers) + "kill -TERM $PPID\n");
  CommandList list = BashList(scripts);

  RemoteOutput output = HXDBExecutor().ExecuteClusterCommand(SCOPE_HOSTS, list);

  EXPECT_EQ(output.Interrupted, SIGTERM);
  for (int i = 0; i < workers; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(OutcomeText((*list)[static_cast<std::size_t>(i)].Outcome), "signal: killed");
    EXPECT_EQ(ReadFile(d + "/noted." + std::to_string(i)), "TERM\n");
  }
}

// Told when the sender's entry is done, and then ends the workers'
// sleepers (their pids in dir/sleeper.N), so that how the workers end
// shows what the run made of every signal the sender sent: the sender sent
// them before it ended, and the run takes a signal before it looks at the
// ends that came with it.
class EndWorkersAfterSender : public RunListener {
 public:
  EndWorkersAfterSender(std::string dir, int workers) : dir_(std::move(dir)), workers_(workers) {}
  std::optional<Clock::time_point> Began(const std::vector<ShellCommand>& list, Clock::time_point) override {
    list_ = &list;
    return std::nullopt;
  }
  void Started(const ShellCommand&) override {}
  void Finished(const ShellCommand& entry) override {
    if (&entry != &(*list_)[static_cast<std::size_t>(workers_)]) return;
    for (int i = 0; i < workers_; ++i) {
      std::string pid = ReadFile(dir_ + "/sleeper." + std::to_string(i));
      if (!pid.empty()) ::kill(std::stoi(pid), SIGTERM);
    }
  }
  std::optional<Clock::time_point> Waiting(Clock::time_point) override { return std::nullopt; }
  void Ended(const sigset_t*) override {}

 private:
  std::string dir_;
  int workers_;
  const std::vector<ShellCommand>* list_ = nullptr;
};

// A closing terminal sends two hang-ups a moment apart: they are one
// signal, and the commands keep their chance to end cleanly. A hang-up
// that comes later, or another signal, is a second one.
TEST(InterruptTest, OneHangupIsOneSignal) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    Clock::duration window;  // RunOptions::SameHangup
    const char* second;      // the sender's lines once the first is noted
    const char* outcome;
  } cases[] = {
      // However late a crowded machine lets the sender go on.
      {"a second hang-up within the window", std::chrono::seconds(60), "kill -HUP $PPID\n", "exit status 9"},
      // The sender waits out the window from the moment the first was
      // passed on at the latest.
      {"a second hang-up after the window", milliseconds(100), "sleep 0.2; kill -HUP $PPID\n", "signal: killed"},
      {"SIGTERM within the window", std::chrono::seconds(60), "kill -TERM $PPID\n", "signal: killed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    const std::string& d = dir.Path();
    constexpr int workers = 2;
    std::vector<std::string> scripts;
    // Each notes every hang-up, and ends once its sleeper is ended (a
    // second signal kills it first).
    for (int i = 0; i < workers; ++i) scripts.push_back(notingCommand(d, i, "HUP"));
    // It sends the second once the workers noted the first: the run had
    // taken that one then.
    scripts.push_back("trap '' HUP TERM\n" + untilLines(d, "ready", workers) + "kill -HUP $PPID\n" +
                      untilLines(d, "noted", workers) + c.second);
    CommandList list = BashList(scripts);
    RunOptions options;
    options.SameHangup = c.window;

    RemoteOutput output = HXDBExecutor(options, std::make_shared<EndWorkersAfterSender>(d, workers))
                              .ExecuteClusterCommand(SCOPE_HOSTS, list);

    EXPECT_EQ(output.Interrupted, SIGHUP);
    for (int i = 0; i < workers; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(OutcomeText((*list)[static_cast<std::size_t>(i)].Outcome), c.outcome);
      EXPECT_EQ(ReadFile(d + "/noted." + std::to_string(i)), "HUP\n");
    }
  }
}

TEST(InterruptTest, UninterruptedRunNamesNoSignal) {
  HXDBExecutor executor;
  EXPECT_EQ(executor.ExecuteClusterCommand(SCOPE_HOSTS, BashList({"true", "exit 1"})).Interrupted, 0);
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
  // The signal goes out only once the script waits, so it lands nowhere else.
  LocalOutput output = HXDBExecutor().ExecuteLocalCommand(startSleeper("INT") +
                                                          "trap 'echo passed on; kill -KILL $s; exit 4' INT\n"
                                                          "kill -INT $PPID\n" +
                                                          kWaitForSleeper);
  EXPECT_EQ(output.Interrupted, SIGINT);
  EXPECT_EQ(output.Output, "passed on\n");
  EXPECT_EQ(OutcomeText(output.Outcome), "exit status 4");
}

}  // namespace
}  // namespace cluster
