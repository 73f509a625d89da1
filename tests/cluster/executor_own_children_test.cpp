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
#include <string>
#include <vector>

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
// half a second (unreaped, it keeps its number), the starter asks the
// kernel for the group's number next and starts the bystander at once, a
// session leader that sleeps, its pid in dir/bystander.
std::string bystander(const std::string& dir) {
  std::string starter =
      "exec 9<>" + dir + "/tick\n" + "until [ -e " + dir +
      "/freed ]; do read -t 0.01 -u 9; done; read -r p members < " + dir +
      "/freed\n"
      "for m in $p $members; do\n"
      "  z=\n"
      "  while read -r -a f < /proc/$m/stat; do\n"
      "    [ \"${f[2]}\" = Z ] && z=${z:-${EPOCHREALTIME/./}} && [ $((${EPOCHREALTIME/./} - z)) -ge 500000 ] && break\n"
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

// "alive" when the bystander still runs a second after the run (a signal
// sent before the run returned takes a moment to land), else "ended"; with
// whether it got the number freed.
std::string bystanderFate(const std::string& dir) {
  std::string pid = ReadFile(dir + "/bystander");
  std::string freed = ReadFile(dir + "/freed");
  if (pid.empty()) return "no bystander";
  pid.pop_back();
  bool alive = true;
  for (int tries = 0; tries < 100 && alive; ++tries) {
    std::string stat = ReadFile("/proc/" + pid + "/stat");
    alive = !stat.empty() && stat.find(") Z") == std::string::npos;
    if (alive) ::usleep(10'000);
  }
  bool same = freed.substr(0, freed.find_first_of(" \n")) == pid;
  return std::string(alive ? "alive" : "ended") + (same ? " with the freed number" : "");
}

TEST(ExecutorOwnChildrenTest, ANumberOnceOursIsNeverSignalledAfterItWasFreed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a pid namespace";
  struct Case {
    const char* name;
    std::vector<std::string> (*scripts)(const std::string& dir);
    double limit;
    const char* outcome;  // of the first command
  } cases[] = {
      // Ended at its limit by SIGTERM, its outputs still held: SIGKILL is
      // due to its group at the end of the grace.
      {"the kill after the time limit",
       [](const std::string& d) {
         return std::vector<std::string>{std::string(kHolder) + freed(d) + "exec sleep 1000", bystander(d), waiter(d)};
       },
       1, "timed out after 1 s"},
      // Ended at its limit with a member of its group left, which then
      // ends by itself before the grace is over.
      {"what is left of a timed-out group",
       [](const std::string& d) {
         return std::vector<std::string>{
             "(trap '' TERM; exec sleep 2) </dev/null >/dev/null 2>&1 &\n" + freed(d, "$!") + "exec sleep 1000",
             bystander(d), waiter(d)};
       },
       1, "timed out after 1 s"},
      // Ended by itself, its outputs held while they drain, when the run
      // is interrupted.
      {"an interrupt passed on",
       [](const std::string& d) {
         return std::vector<std::string>{std::string(kHolder) + freed(d) + "exit 0", bystander(d),
                                         waiter(d) + "kill -TERM $PPID"};
       },
       0, "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    const std::string& d = dir.Path();
    // What the waits below read from: nothing ever comes, so each read
    // waits its time without starting a process, which would take a number.
    ASSERT_EQ(::mkfifo((d + "/tick").c_str(), 0600), 0);
    std::string got = inPidNamespace([&] {
      RunOptions options;
      options.TimeLimitSeconds = c.limit;
      // Time enough for the bystander to start before the grace or the
      // drain is over.
      options.Timers.KillGrace = std::chrono::seconds(2);
      options.Timers.Drain = std::chrono::seconds(2);
      CommandList list = BashList(c.scripts(d));
      HXDBExecutor(options).ExecuteClusterCommand(SCOPE_HOSTS, list);
      return OutcomeText((*list)[0].Outcome) + "\n" + bystanderFate(d);
    });
    EXPECT_EQ(got.substr(0, got.find('\n')), c.outcome);
    EXPECT_EQ(got.substr(got.find('\n') + 1, 5), "alive") << got;
  }
}

}  // namespace
}  // namespace cluster
