// The environment of the commands that reach other hosts through ssh: ours,
// with ssh unable to run a passphrase program.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cluster/cluster.h"
#include "cluster/ssh_command.h"
#include "operating/system.h"
#include "support/scopes.h"
#include "support/segment_rows.h"
#include "support/system_table_guard.h"

namespace cluster {
namespace {

constexpr auto row = testsupport::SegmentRow;

// Sets the variables of a desktop login that would have ssh run a
// passphrase program, and puts the old values back afterwards.
class SSHEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table_->CurrentUser = []() -> operating::Result<operating::UserRecord> {
      return operating::UserRecord{"1001", "1001", "dbadmin", "DB Admin", "/home/dbadmin"};
    };
    for (const auto& [name, value] : desktop_) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  // The NAME=value entries of an environment that start with prefix.
  static std::vector<std::string> entriesOf(const ChildEnvironment& environment, const std::string& prefix) {
    std::vector<std::string> found;
    for (char* const* entry = environment.Entries(); *entry != nullptr; ++entry) {
      if (std::string(*entry).rfind(prefix, 0) == 0) found.emplace_back(*entry);
    }
    return found;
  }

  testsupport::SystemTableGuard table_;
  const std::vector<std::pair<std::string, std::string>> desktop_ = {
      {"SSH_ASKPASS", "/usr/bin/ssh-askpass"}, {"DISPLAY", ":0"}, {"SSH_ASKPASS_REQUIRE", "force"}};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(SSHEnvironmentTest, EveryCommandThatReachesAnotherHostCannotAsk) {
  // The coordinator alone on hostC, the standby alone on hostS, a segment
  // on hostA, and one row with no host name.
  auto model = NewCluster({row(-1, "p", "hostC"), row(-1, "m", "hostS"), row(0, "p", "hostA"), row(1, "p", "")});
  struct Case {
    Scope scope;
    // Whether each command, in list order, gets the environment.
    std::vector<bool> reaches;
  };
  for (const Case& c : {
           // The coordinator's own command runs here, in our environment;
           // the row with no host never runs.
           Case{testsupport::EveryHost, {false, true, true, false}},
           // Under sync every command runs here, and its rsync reaches the host.
           Case{testsupport::SyncHosts, {true, true, false}},
       }) {
    SCOPED_TRACE(static_cast<int>(c.scope));
    CommandList list =
        model->GenerateSSHCommandList(c.scope, HostTextGenerator([](const std::string& h) { return h; }));
    ASSERT_EQ(list->size(), c.reaches.size());
    const ChildEnvironment* shared = nullptr;
    for (std::size_t i = 0; i < list->size(); ++i) {
      const ChildEnvironment* environment = (*list)[i].Command.Environment();
      ASSERT_EQ(environment != nullptr, c.reaches[i]) << i;
      if (environment == nullptr) continue;
      EXPECT_EQ(entriesOf(*environment, "SSH_ASKPASS_REQUIRE="), std::vector<std::string>{"SSH_ASKPASS_REQUIRE=never"});
      EXPECT_EQ(entriesOf(*environment, "DISPLAY="), std::vector<std::string>{"DISPLAY=:0"});
      EXPECT_EQ(entriesOf(*environment, "SSH_ASKPASS="), std::vector<std::string>{"SSH_ASKPASS=/usr/bin/ssh-askpass"});
      // One copy for the whole list, however many hosts it has.
      if (shared == nullptr) shared = environment;
      EXPECT_EQ(environment, shared);
    }
  }
}

TEST_F(SSHEnvironmentTest, OursIsTakenAsItIsWhenTheListIsMade) {
  ::setenv("TUVO_PROBE", "before", 1);
  auto first = NewSSHEnvironment();
  ::setenv("TUVO_PROBE", "after", 1);
  auto second = NewSSHEnvironment();
  ::unsetenv("TUVO_PROBE");
  EXPECT_EQ(entriesOf(*first, "TUVO_PROBE="), std::vector<std::string>{"TUVO_PROBE=before"});
  EXPECT_EQ(entriesOf(*second, "TUVO_PROBE="), std::vector<std::string>{"TUVO_PROBE=after"});
  // Entries are whole: a name that begins another one is not replaced.
  ::setenv("SSH_ASKPASS_REQUIRE_X", "kept", 1);
  EXPECT_EQ(entriesOf(*NewSSHEnvironment(), "SSH_ASKPASS_REQUIRE"),
            (std::vector<std::string>{"SSH_ASKPASS_REQUIRE_X=kept", "SSH_ASKPASS_REQUIRE=never"}));
  ::unsetenv("SSH_ASKPASS_REQUIRE_X");
}

}  // namespace
}  // namespace cluster
