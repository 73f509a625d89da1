// In a pid namespace that kept the machine's /proc (unshare --pid --fork
// without --mount-proc, a container that kept the host's /proc), the
// numbers /proc shows are another namespace's: acted on here, they name
// other processes. A timed-out command's daemon, which holds its outputs,
// gets as its number there the very number of a bystander here (through
// ns_last_pid); the run must end in time and leave the bystander alone.
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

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

// Waits for the daemon's number as the outer /proc shows it, and starts
// the bystander with that number here: a session of its own that notes
// every SIGTERM or SIGINT it gets.
std::string starter(const std::string& d) {
  return "exec 9<>" + d + "/tick\n" + "until [ -s " + d + "/outer ]; do read -t 0.01 -u 9; done\n" + "read -r n < " +
         d +
         "/outer\n"
         "echo $((n - 1)) > /proc/sys/kernel/ns_last_pid\n"
         "setsid bash -c 'trap \"echo TERM >> " +
         d + "/hit\" TERM; trap \"echo INT >> " + d + "/hit\" INT; exec 9<>" + d +
         "/tick; while :; do read -t 1 -u 9; done' </dev/null >/dev/null 2>&1 &\n"
         "echo $! > " +
         d + "/bystander\nwait\n";
}

// Leaves a daemon that holds its outputs and writes its number as /proc
// gives it (the outer one); runs on until the bystander runs.
std::string command(const std::string& d) {
  return "setsid bash -c 'read -r p _ < /proc/self/stat; echo $p > " + d + "/outer.new; mv " + d + "/outer.new " + d +
         "/outer; exec sleep 1000' &\n"
         "exec 9<>" +
         d + "/tick; until [ -s " + d + "/bystander ]; do read -t 0.01 -u 9; done\nexec sleep 1000\n";
}

TEST(ExecutorForeignProcTest, NothingOutsideTheRunIsSignalledWhenProcIsAnotherNamespaces) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a pid namespace";
  testsupport::TempDir dir;
  const std::string& d = dir.Path();
  // What the waits read from: nothing comes, and no read starts a process,
  // which would take a number.
  ASSERT_EQ(::mkfifo((d + "/tick").c_str(), 0600), 0);
  std::string got = testsupport::RunInChild([&] {
    if (::unshare(CLONE_NEWPID) != 0) return "unshare: " + std::string(std::strerror(errno));
    // The first process of the namespace, with the outer /proc; all that
    // is left in the namespace ends with it.
    return testsupport::RunInChild([&] {
      pid_t helper = ::fork();
      if (helper == 0) {
        std::string script = starter(d);
        ::execl("/bin/bash", "bash", "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      RunOptions options;
      options.TimeLimitSeconds = 2;
      options.Timers.KillGrace = std::chrono::milliseconds(500);
      CommandList list = BashList({command(d)});
      auto start = Clock::now();
      HXDBExecutor(options).ExecuteClusterCommand(SCOPE_HOSTS, list);
      double took = std::chrono::duration<double>(Clock::now() - start).count();
      // A signal sent before the run returned takes a moment to land.
      ::usleep(300'000);
      std::string outer = ReadFile(d + "/outer");
      std::string bystander = ReadFile(d + "/bystander");
      std::string hit = ReadFile(d + "/hit");
      bool alive = !bystander.empty() && ::kill(std::stoi(bystander), 0) == 0;
      return OutcomeText((*list)[0].Outcome) + "\n" + (outer == bystander ? "placed" : "not placed") + "\n" +
             (alive && hit.empty() ? "untouched" : "signalled: " + hit) + "\n" +
             (took < 2 + 0.5 + 5 ? "in time" : "late: " + std::to_string(took));
    });
  });
  EXPECT_EQ(got, "timed out after 2 s\nplaced\nuntouched\nin time");
}

}  // namespace
}  // namespace cluster
