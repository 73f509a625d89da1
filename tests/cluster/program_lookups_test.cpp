// The programs of one command list are looked up once each: the same
// answers and error texts as LookPath, remembered for the name under the
// PATH of the moment.
#include "cluster/program_lookups.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "cluster/prepared_command.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace cluster {
namespace {

// Turns either outcome into one string, so that a single comparison covers success and failure,
// and so that a child process can hand its answers back as text.
std::string describe(const operating::Result<std::string>& found) {
  return found.ok() ? "found " + found.value() : "error " + found.error().Message();
}

TEST(ProgramLookupsTest, AnswersAsLookPathDoesEveryTime) {
  ProgramLookups lookups;
  for (const char* name : {"bash", "nosuch-tuvo-program", "/nonexistent/tuvo-program", "", "bash"}) {
    SCOPED_TRACE(name);
    std::string expected = describe(LookPath(name));
    // The first call may have to search and the second may answer from memory; both must match
    // LookPath, errors included. The closing "bash" asks again after other names, failed ones
    // among them, have been looked up.
    EXPECT_EQ(describe(lookups.Find(name)), expected);
    EXPECT_EQ(describe(lookups.Find(name)), expected);
  }
  EXPECT_EQ(describe(lookups.Find("nosuch-tuvo-program")),
            R"(error exec: "nosuch-tuvo-program": executable file not found in $PATH)");
}

TEST(ProgramLookupsTest, EachNameIsLookedUpOnceUnderEachPath) {
  testsupport::TempDir first;
  testsupport::TempDir second;
  // PATH is changed and finally removed inside the child, so the test process keeps its own
  // environment.
  std::string got = testsupport::RunInChild([&] {
    std::string program = first / "tuvo-probe";
    testsupport::WriteFile(program, "#!/bin/sh\n");
    if (::chmod(program.c_str(), 0755) != 0) return std::string("cannot make the program");
    ProgramLookups lookups;
    std::string text;
    auto look = [&](const std::string& path) {
      ::setenv("PATH", path.c_str(), 1);
      text += describe(lookups.Find("tuvo-probe")) + "\n";
    };
    look(first.Path());
    look(second.Path());
    // Gone since, but this list found it here already.
    ::unlink(program.c_str());
    // LookPath would fail now. The remembered answer for this name and this PATH must come back,
    // although the second directory was asked in between.
    look(first.Path());
    ::unsetenv("PATH");
    // An unset PATH is one more PATH value: it must give its own failure and not the answer
    // remembered for the first directory.
    text += describe(lookups.Find("tuvo-probe")) + "\n";
    return text;
  });
  EXPECT_EQ(got, "found " + first / "tuvo-probe" + "\n" +
                     R"(error exec: "tuvo-probe": executable file not found in $PATH)"
                     "\n"
                     "found " +
                     first / "tuvo-probe" + "\n" +
                     R"(error exec: "tuvo-probe": executable file not found in $PATH)"
                     "\n");
}

}  // namespace
}  // namespace cluster
