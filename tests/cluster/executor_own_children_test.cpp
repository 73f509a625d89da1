// Only our own children are ever signalled. A pid, and the process group
// it leads, is free for anyone once the child is reaped and its group is
// empty; pids wrap quickly on a busy machine, so a process of somebody
// else's may get the very number that a run still meant to signal. Each
// case makes that happen at once, in a pid namespace of its own: a
// bystander that starts a session as soon as a child's number is free is
// given that number (ns_last_pid), and must outlive the run.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cluster/executor.h"
#include "support/bash_list.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/growing_time.h"
#include "support/temp_dir.h"

namespace cluster {
namespace {

using testsupport::BashList;
using testsupport::OutcomeText;
using testsupport::ReadFile;

// Runs body in a child of the first process of a fresh pid namespace with
// its own /proc. The first process reaps every orphan of the namespace, as
// init does, until body is done; whatever is left ends with it.
std::string inPidNamespace(const std::function<std::string()>& body) {
  return testsupport::RunInChild([&body] {
    if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) return "unshare: " + std::string(std::strerror(errno));
    return testsupport::RunInChild([&body] {
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        return "mount /proc: " + std::string(std::strerror(errno));
      }
      testsupport::TempDir out;
      pid_t worker = ::fork();
      if (worker == 0) {
        testsupport::WriteFile(out / "text", body());
        ::_exit(0);
      }
      for (;;) {
        pid_t reaped = ::waitpid(-1, nullptr, 0);
        if (reaped == worker || (reaped < 0 && errno != EINTR)) break;
      }
      return testsupport::ReadFile(out / "text");
    });
  });
}

// A command that leaves behind, in a session of its own, the bystander's
// starter, and ends at once. dir/freed names a process group and the
// processes in it: once each of them is gone, or has stayed a zombie for
// zombieMicros (unreaped, it keeps its number), the starter asks the
// kernel for the group's number next and starts the bystander at once, a
// session leader that sleeps, its pid in dir/bystander.
std::string bystander(const std::string& dir, long zombieMicros) {
  std::string starter =
      "exec 9<>" + dir + "/tick\n" + "until [ -e " + dir +
      "/freed ]; do read -t 0.01 -u 9; done; read -r p members < " + dir +
      "/freed\n"
      "for m in $p $members; do\n"
      "  z=\n"
      "  while read -r -a f < /proc/$m/stat; do\n"
      "    [ \"${f[2]}\" = Z ] && z=${z:-${EPOCHREALTIME/./}} && [ $((${EPOCHREALTIME/./} - z)) -ge " +
      std::to_string(zombieMicros) +
      " ] && break\n"
      "    read -t 0.002 -u 9\n"
      "  done 2>/dev/null\n"
      "done\n"
      "echo $((p - 1)) > /proc/sys/kernel/ns_last_pid\n"
      "setsid sleep 1000 </dev/null >/dev/null 2>&1 &\n"
      "echo $! > " +
      dir + "/bystander\n";
  return "setsid bash -c '" + starter + "' </dev/null >/dev/null 2>&1 &\nexit 0\n";
}

// Shell lines that write the group of this command, and its members, to
// dir/freed for the bystander's starter.
std::string freed(const std::string& dir, const std::string& members = "") {
  return "echo $$ " + members + " > " + dir + "/freed.new; mv " + dir + "/freed.new " + dir + "/freed\n";
}

// Shell lines that start, in a session of its own, a process that keeps
// the command's outputs open and ignores SIGTERM from its first instant,
// so that the command stays in the run after its own end.
const char* const kHolder = "trap '' TERM\nsetsid sleep 1000 </dev/null &\ntrap - TERM\n";

// A command that holds the run until the bystander runs, deaf to the
// SIGTERM of a time limit.
std::string waiter(const std::string& dir) {
  return "trap '' TERM; exec 9<>" + dir + "/tick; until [ -s " + dir + "/bystander ]; do read -t 0.01 -u 9; done\n";
}

// "alive" when the bystander, after the run, sleeps with no signal
// pending: a signal sent before the run returned is pending or has woken
// it by then (a fatal one ends it within a moment); "ended" once it is gone
// or a zombie. A crowded machine may still be starting it: it is looked at
// until it is one or the other. With whether it got the number freed.
std::string bystanderFate(const std::string& dir) {
  std::string pid = ReadFile(dir + "/bystander");
  std::string freed = ReadFile(dir + "/freed");
  if (pid.empty()) return "no bystander";
  pid.pop_back();
  std::string fate;
  std::string status;
  for (int tries = 0; tries < 3000 && fate.empty(); ++tries) {
    status = ReadFile("/proc/" + pid + "/status");
    if (status.empty() || status.find("\nState:\tZ") != std::string::npos) {
      fate = "ended";
    } else if (status.find("\nState:\tS") != std::string::npos &&
               status.find("\nSigPnd:\t0000000000000000\n") != std::string::npos &&
               status.find("\nShdPnd:\t0000000000000000\n") != std::string::npos) {
      fate = "alive";
    } else {
      ::usleep(10'000);
    }
  }
  if (fate.empty()) return "undecided after 30 s: " + status;
  bool same = freed.substr(0, freed.find_first_of(" \n")) == pid;
  return fate + (same ? " with the freed number" : "");
}

// Told when the first command is handed back: by then the bystander must
// run, or the run had let go of the first command's number before anyone
// could take it (a crowded machine was too slow to set the scene).
class FirstHandedBack : public RunListener {
 public:
  explicit FirstHandedBack(std::string dir) : dir_(std::move(dir)) {}
  std::optional<Clock::time_point> Began(const std::vector<ShellCommand>& list, Clock::time_point) override {
    first_ = &list.front();
    return std::nullopt;
  }
  void Started(const ShellCommand&) override {}
  void Finished(const ShellCommand& entry) override {
    if (&entry == first_) bystanderThen = !ReadFile(dir_ + "/bystander").empty();
  }
  std::optional<Clock::time_point> Waiting(Clock::time_point) override { return std::nullopt; }
  void Ended(const sigset_t*) override {}
  bool bystanderThen = false;

 private:
  std::string dir_;
  const ShellCommand* first_ = nullptr;
};

TEST(ExecutorOwnChildrenTest, ANumberOnceOursIsNeverSignalledAfterItWasFreed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a pid namespace";
  struct Case {
    const char* name;
    std::vector<std::string> (*scripts)(const std::string& dir, double seconds);
    bool limited;
    const char* outcome;  // of the first command; {} stands for the limit
    // The scene is set when the bystander ran while the run still held the
    // first command; or, for a group that empties by itself, when it ran
    // before the kill was due (the waiter ended by itself, not killed).
    bool heldThen;
  } cases[] = {
      // Ended at its limit by SIGTERM, its outputs still held: SIGKILL is
      // due to its group at the end of the grace.
      {"the kill after the time limit",
       [](const std::string& d, double seconds) {
         return std::vector<std::string>{std::string(kHolder) + freed(d) + "exec sleep 1000",
                                         bystander(d, static_cast<long>(seconds * 1e6 / 4)), waiter(d)};
       },
       true, "timed out after {} s", true},
      // Ended at its limit (half the time) with a member of its group
      // left, which then ends by itself before the grace is over.
      {"what is left of a timed-out group",
       [](const std::string& d, double seconds) {
         return std::vector<std::string>{"(trap '' TERM; exec sleep " + std::to_string(seconds) +
                                             ") </dev/null >/dev/null 2>&1 &\n" + freed(d, "$!") + "exec sleep 1000",
                                         bystander(d, static_cast<long>(seconds * 1e6 / 4)), waiter(d)};
       },
       true, "timed out after {} s", false},
      // Ended by itself, its outputs held while they drain, when the run
      // is interrupted.
      {"an interrupt passed on",
       [](const std::string& d, double seconds) {
         return std::vector<std::string>{std::string(kHolder) + freed(d) + "exit 0",
                                         bystander(d, static_cast<long>(seconds * 1e6 / 4)),
                                         waiter(d) + "kill -TERM $PPID"};
       },
       false, "<none>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The grace and the drain leave the bystander time to start; its
    // starter waits a quarter of that for a zombie to go.
    EXPECT_EQ(testsupport::WithGrowingTime(
                  0.5,
                  [&](double seconds) -> std::string {
                    testsupport::TempDir dir;
                    const std::string& d = dir.Path();
                    // What the waits below read from: nothing ever comes, so each read
                    // waits its time without starting a process, which would take a number.
                    if (::mkfifo((d + "/tick").c_str(), 0600) != 0)
                      return "mkfifo: " + std::string(std::strerror(errno));
                    std::string got = inPidNamespace([&] {
                      RunOptions options;
                      options.TimeLimitSeconds = c.limited ? seconds / 2 : 0;
                      auto span = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
                      options.Timers.KillGrace = span;
                      options.Timers.Drain = span;
                      auto first = std::make_shared<FirstHandedBack>(d);
                      CommandList list = BashList(c.scripts(d, seconds));
                      HXDBExecutor(options, first).ExecuteClusterCommand(SCOPE_HOSTS, list);
                      const std::optional<int>& waited = (*list)[2].WaitStatus;
                      bool set = c.heldThen ? first->bystanderThen : waited && WIFEXITED(*waited);
                      return std::string(set ? "set" : "late") + "\n" + OutcomeText((*list)[0].Outcome) + "\n" +
                             bystanderFate(d);
                    });
                    if (got.substr(0, 4) == "late") return "the bystander ran too late to be in the way: " + got;
                    got = got.substr(got.find('\n') + 1);
                    EXPECT_EQ(got.substr(0, got.find('\n')), fmt::format(fmt::runtime(c.outcome), seconds / 2));
                    EXPECT_EQ(got.substr(got.find('\n') + 1, 5), "alive") << got;
                    return "";
                  }),
              "");
  }
}

}  // namespace
}  // namespace cluster
