// The real tuvo binary, interrupted while its host commands run: they get
// the signal, the run waits for them and reports, and the program then
// ends by that signal.
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/postgres_server.h"
#include "support/run_tuvo.h"
#include "support/temp_dir.h"

namespace {

using ::testing::HasSubstr;
using testsupport::PostgresServer;

// The service's control command as a host runs it: it traps SIGTERM, and so
// does a grandchild in its group, which first sends SIGTERM to the tuvo
// binary above it. Each notes the signal; left alone they end after 30
// seconds with status 9. Once the signal is out the grandchild only waits,
// in the wait builtin, for a sleeper that ignores SIGTERM from its start:
// the signal passed on to the group can end that wait through the trap
// alone.
std::string controlCommand(const std::string& marks) {
  return "#!/bin/bash\n"
         "trap 'echo child >> " +
         marks +
         "; echo stopped by TERM >&2; exit 3' TERM\n"
         "bash -c '\n"
         "  trap \"\" TERM; sleep 30 </dev/null >/dev/null 2>&1 & s=$!\n"
         "  trap \"echo grandchild >> " +
         marks +
         "; kill -KILL $s; exit 0\" TERM\n"
         "  p=$$\n"
         "  while [ \"$(readlink /proc/$p/exe)\" != " TUVO_BINARY
         " ]; do\n"
         "    p=$(cut -d\" \" -f4 /proc/$p/stat); [ \"$p\" -gt 1 ] || exit 8\n"
         "  done\n"
         "  kill -TERM $p\n"
         "  while wait $s; [ $? -gt 128 ]; do :; done; exit 9'\n"
         "exit 9\n";
}

TEST(InterruptedRunTest, HostCommandsGetTheSignalThenTheReportsThenTheProgramEndsByIt) {
  if (auto why = testsupport::PrivateHomeUnavailable()) GTEST_SKIP() << *why;
  PostgresServer* server = PostgresServer::Shared();
  ASSERT_NE(server, nullptr) << PostgresServer::StartError();
  // The coordinator alone, so its one host command runs here through bash.
  auto rows = server->Execute(
      "DELETE FROM hx.hx_segment_configuration;\n"
      "INSERT INTO hx.hx_segment_configuration VALUES\n"
      "  (1, -1, 'p', 'p', 'n', 'u', 5432, 'cdw', 'cdw', '/data/coordinator/hx-1');\n");
  ASSERT_TRUE(rows.ok()) << rows.error().Message();

  testsupport::TempDir service;
  const std::string marks = service.Join("marks");
  ASSERT_EQ(::mkdir(service.Join("bin").c_str(), 0755), 0);
  {
    std::ofstream script(service.Join("bin/tuvo"));
    script << controlCommand(marks);
  }
  ASSERT_EQ(::chmod(service.Join("bin/tuvo").c_str(), 0755), 0);

  testsupport::PrivateHome home;
  // The database through its unix socket: the binary has a network of its own.
  const testsupport::RunResult got = home.Tuvo({"cluster", "start"}, {std::nullopt,
                                                                      {{"PGHOST", server->Dir()},
                                                                       {"PGPORT", std::to_string(server->Port())},
                                                                       {"PGUSER", PostgresServer::Superuser},
                                                                       {"TUVO_HOME", service.Path()},
                                                                       {"TUVO_BASE", service.Join("base")}}});

  EXPECT_EQ(got.status, 128 + SIGTERM) << got.out << got.err;
  EXPECT_EQ(testsupport::ReadWholeFile(marks).value_or(""), "grandchild\nchild\n");
  EXPECT_THAT(got.out, HasSubstr("ERROR: "));
  // The coordinator's own command: interrupted, then what it wrote.
  const std::string entry = "cdw ==> interrupted by SIGTERM\nstopped by TERM\n\n";
  const std::string closing = "Interrupted by SIGTERM; 1 out of 1 host was cut short\n";
  EXPECT_EQ(got.err, entry + closing);
  EXPECT_THAT(testsupport::ReadWholeFile(home.TodaysLogFile()).value_or(""), HasSubstr(entry + closing));
}

}  // namespace
