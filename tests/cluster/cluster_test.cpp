#include "cluster/cluster.h"

#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cluster/host_key_policy.h"
#include "cluster/ssh_command.h"
#include "hxlog/fatal_error.h"
#include "operating/system.h"
#include "support/scopes.h"
#include "support/segment_rows.h"
#include "support/system_table_guard.h"

namespace cluster {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using Args = std::vector<std::string>;
using testsupport::EveryHost;
using testsupport::SyncHosts;

// The arguments are content, role and host name: row(0, "m", "hostB") is the mirror of content 0
// on hostB.
constexpr auto row = testsupport::SegmentRow;

// Coordinator alone on hostC, standby alone on hostS, contents 0 and 1
// primary on hostA, contents 2 and 3 primary on hostB.
std::vector<SegConfig> workedExampleRows() {
  // The order of these rows matters. Hostnames follows their first appearance (hostC, hostS,
  // hostA, hostB), and NewClusterKeepsTheVeryRows expects the primary of content 0 at index 2.
  return {row(-1, "p", "hostC"), row(-1, "m", "hostS"), row(0, "p", "hostA"), row(0, "m", "hostB"),
          row(1, "p", "hostA"),  row(1, "m", "hostB"),  row(2, "p", "hostB"), row(2, "m", "hostA"),
          row(3, "p", "hostB"),  row(3, "m", "hostA")};
}

// The host name at the end makes the text differ from host to host, so a text paired with the
// wrong host shows up in the comparison. The blanks inside it show whether it stays one argument.
std::string builderText(const std::string& host) { return "TUVO_BASE=/base /opt/tuvo/bin/tuvo start # " + host; }

std::vector<std::string> hostsOf(const CommandList& list) {
  std::vector<std::string> hosts;
  for (const auto& command : *list) hosts.push_back(command.Host);
  return hosts;
}

// Replaces the current user with dbadmin and counts the lookups.
class ClusterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda reads login_ through this at each call, so a test may change the name between two
    // lookups. It must not be called once the fixture is gone.
    table_->CurrentUser = [this]() -> operating::Result<operating::UserRecord> {
      ++userLookups_;
      return operating::UserRecord{"1001", "1001", login_, "DB Admin", "/home/" + login_};
    };
  }

  testsupport::SystemTableGuard table_;
  std::string login_ = "dbadmin";
  int userLookups_ = 0;
};

TEST_F(ClusterTest, WorkedExampleModel) {
  auto model = NewCluster(workedExampleRows());

  EXPECT_THAT(model->Hostnames, ElementsAre("hostC", "hostS", "hostA", "hostB"));
  EXPECT_THAT(model->ContentIDs, ElementsAre(-1, 0, 1, 2, 3));
  EXPECT_THAT(model->GetContentsForHost("hostC"), ElementsAre(-1));
  EXPECT_THAT(model->GetContentsForHost("hostS"), ElementsAre(-1));
  // hostA holds the primaries of 0 and 1 and the mirrors of 2 and 3; both roles count, and the
  // contents come out ascending.
  EXPECT_THAT(model->GetContentsForHost("hostA"), ElementsAre(0, 1, 2, 3));
  EXPECT_THAT(model->GetContentsForHost("hostB"), ElementsAre(0, 1, 2, 3));
  // Content -1 has two rows. Without a role the lookup gives the coordinator's host, and with "m"
  // the standby's.
  EXPECT_EQ(model->GetHostForContent(-1), "hostC");
  EXPECT_EQ(model->GetHostForContent(-1, "m"), "hostS");
  EXPECT_NE(model->Executor, nullptr);

  // Every row is referenced once from each index, and the references point
  // into the model's own rows.
  std::multiset<const SegConfig*> byContent;
  // The sets hold addresses, and a multiset keeps duplicates: a row indexed twice, a row left out
  // or a pointer to a copied row would each make the comparison with rows fail.
  std::multiset<const SegConfig*> byHost;
  for (const auto& [content, instances] : model->ByContent) byContent.insert(instances.begin(), instances.end());
  for (const auto& [host, instances] : model->ByHost) byHost.insert(instances.begin(), instances.end());
  std::multiset<const SegConfig*> rows;
  for (const auto& segment : model->Segments) rows.insert(&segment);
  EXPECT_EQ(byContent, rows);
  EXPECT_EQ(byHost, rows);
}

TEST_F(ClusterTest, NewClusterKeepsTheVeryRows) {
  std::vector<SegConfig> rows = workedExampleRows();
  // Read before the move, because afterwards rows no longer owns this buffer. Moving a vector
  // hands its buffer on, so the address stays the same as long as no step copies the rows.
  const SegConfig* storage = rows.data();
  auto model = NewCluster(std::move(rows));
  EXPECT_EQ(model->Segments.data(), storage);
  // Index 2 is row(0, "p", "hostA"), the primary of content 0, so the index must point into that
  // same buffer.
  EXPECT_EQ(model->ByContent.at(0)[0], storage + 2);
}

TEST_F(ClusterTest, WorkedExampleCommandLists) {
  auto model = NewCluster(workedExampleRows());
  const std::string policy = HostKeyPolicyOption;
  // The two scopes differ in two ways. EveryHost includes the coordinator's hostC, run here
  // through bash, and reaches the others through ssh; SyncHosts leaves hostC out and runs the
  // command for each remaining host here, with the host name appearing only in the text.
  struct Case {
    Scope scope;
    std::vector<std::pair<std::string, Args>> expected;
  } cases[] = {
      {EveryHost,
       {{"hostC", {"bash", "-c", builderText("hostC")}},
        {"hostS", {"ssh", "-o", policy, "dbadmin@hostS", builderText("hostS")}},
        {"hostA", {"ssh", "-o", policy, "dbadmin@hostA", builderText("hostA")}},
        {"hostB", {"ssh", "-o", policy, "dbadmin@hostB", builderText("hostB")}}}},
      {SyncHosts,
       {{"hostS", {"bash", "-c", builderText("hostS")}},
        {"hostA", {"bash", "-c", builderText("hostA")}},
        {"hostB", {"bash", "-c", builderText("hostB")}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.scope));
    std::vector<std::string> called;
    // Recording the calls lets the test check that the generator is asked once per listed host and
    // in the order of the list.
    HostTextGenerator generator = [&](const std::string& host) {
      called.push_back(host);
      return builderText(host);
    };
    CommandList list = model->GenerateSSHCommandList(c.scope, generator);
    // A fatal assertion, since the loop below uses the same index for c.expected and would read
    // past its end if the list were longer.
    ASSERT_EQ(list->size(), c.expected.size());
    std::vector<std::string> expectedHosts;
    for (std::size_t i = 0; i < list->size(); ++i) {
      const ShellCommand& command = (*list)[i];
      expectedHosts.push_back(c.expected[i].first);
      EXPECT_EQ(command.Scope, c.scope);
      // -1 already belongs to the coordinator and standby, so a command made for a whole host
      // carries -2 instead of a content.
      EXPECT_EQ(command.Content, -2);
      EXPECT_EQ(command.Host, c.expected[i].first);
      EXPECT_EQ(command.Command.Args(), c.expected[i].second);
      EXPECT_FALSE(command.Completed);
      // Before it runs, a command has no output and an Outcome that is ok, so Completed is what
      // tells it from one that ran and succeeded.
      EXPECT_TRUE(command.Stdout.empty() && command.Stderr.empty() && command.Outcome.ok());
    }
    EXPECT_EQ(called, expectedHosts);
  }
}

TEST_F(ClusterTest, CommandStringJoinsTheVectorWithBlanks) {
  auto model = NewCluster(workedExampleRows());
  CommandList list = model->GenerateSSHCommandList(EveryHost, HostTextGenerator(builderText));
  // The joined string adds no quotes, so the blanks inside the text look like those between
  // arguments; the argument vector is what keeps them apart. The ssh option is written out here
  // instead of taken from HostKeyPolicyOption, so a changed constant fails this test. With
  // accept-new, ssh accepts the key of an unknown host but refuses a changed one.
  EXPECT_EQ((*list)[1].CommandString, "ssh -o StrictHostKeyChecking=accept-new dbadmin@hostS " + builderText("hostS"));
  EXPECT_EQ((*list)[0].CommandString, "bash -c " + builderText("hostC"));
}

TEST_F(ClusterTest, UserIsLookedUpAtEachSshCommandAndNeverForLocalOnes) {
  auto model = NewCluster(workedExampleRows());
  int logins = 0;
  auto list = model->GenerateSSHCommandList(EveryHost, HostTextGenerator([&](const std::string& host) {
                                              // The name changes while the text for a host is
                                              // generated, before its ssh target is built. A name
                                              // looked up once and reused would therefore show up
                                              // in the later commands.
                                              login_ = "user" + std::to_string(++logins);
                                              return host;
                                            }));
  // Of the four hosts, hostC runs through bash and needs no user, which leaves three lookups.
  // hostB is the fourth host asked, so its target, argument 3 after ssh, -o and the policy,
  // carries user4.
  EXPECT_EQ(userLookups_, 3);
  EXPECT_EQ((*list)[3].Command.Args()[3], "user4@hostB");

  userLookups_ = 0;
  // SCOPE_LOCAL turns all four commands into bash ones, and the coordinator and standby bits keep
  // hostC and hostS in the list.
  list = model->GenerateSSHCommandList(SCOPE_HOSTS | SCOPE_COORDINATOR | SCOPE_STANDBY | SCOPE_LOCAL,
                                       HostTextGenerator(builderText));
  EXPECT_EQ(list->size(), 4u);
  for (const auto& command : *list) EXPECT_EQ(command.Command.Args()[0], "bash");
  EXPECT_EQ(userLookups_, 0);
}

TEST_F(ClusterTest, CoordinatorSharingAHostWithSegments) {
  auto rows = workedExampleRows();
  // hostC thereby drops out of the model, and hostA carries the coordinator as well as segments.
  rows[0].Hostname = "hostA";
  auto model = NewCluster(std::move(rows));
  EXPECT_THAT(model->Hostnames, ElementsAre("hostA", "hostS", "hostB"));
  // hostA stays under both scopes because it has segments, even where SyncHosts would drop a host
  // with the coordinator alone. It runs through bash both times: under EveryHost as the
  // coordinator's host, under SyncHosts because that scope runs everything here.
  for (Scope scope : {EveryHost, SyncHosts}) {
    // A plain callable of either shape is taken as it is.
    auto list = model->GenerateSSHCommandList(scope, [](const std::string& host) { return builderText(host); });
    auto hosts = hostsOf(list);
    ASSERT_FALSE(hosts.empty());
    EXPECT_EQ(hosts.front(), "hostA");
    EXPECT_EQ(list->front().Command.Args(), (Args{"bash", "-c", builderText("hostA")}));
  }
}

TEST_F(ClusterTest, ScopeDecidesWhichLoneHostsStay) {
  auto withRows = [](std::vector<SegConfig> rows) { return rows; };
  // A host that holds just the coordinator or just the standby is listed only when the scope has
  // its bit. A host with a segment stays without any bit, and so does hostM, which holds
  // coordinator and standby together. In the last case hostC and HOSTC are two hosts, so the lone
  // hostC is dropped.
  struct Case {
    const char* name;
    std::vector<SegConfig> rows;
    Scope scope;
    std::vector<std::string> hosts;
  } cases[] = {
      {"neither bit", workedExampleRows(), SCOPE_HOSTS, {"hostA", "hostB"}},
      {"coordinator bit", workedExampleRows(), SCOPE_HOSTS | SCOPE_COORDINATOR, {"hostC", "hostA", "hostB"}},
      {"standby bit", workedExampleRows(), SCOPE_HOSTS | SCOPE_STANDBY, {"hostS", "hostA", "hostB"}},
      {"coordinator and standby alone together",
       withRows({row(-1, "p", "hostM"), row(-1, "m", "hostM"), row(0, "p", "hostA")}),
       SCOPE_HOSTS,
       {"hostM", "hostA"}},
      {"no standby",
       withRows({row(-1, "p", "hostC"), row(0, "p", "hostA"), row(0, "m", "hostB")}),
       SCOPE_HOSTS,
       {"hostA", "hostB"}},
      {"no standby, coordinator kept",
       withRows({row(-1, "p", "hostC"), row(0, "p", "hostA"), row(0, "m", "hostB")}),
       EveryHost,
       {"hostC", "hostA", "hostB"}},
      {"standby with segments",
       withRows({row(-1, "p", "hostC"), row(-1, "m", "hostA"), row(0, "p", "hostA")}),
       SCOPE_HOSTS,
       {"hostA"}},
      {"host names compared exactly",
       withRows({row(-1, "p", "hostC"), row(0, "p", "HOSTC"), row(0, "m", "hostB")}),
       SCOPE_HOSTS,
       {"HOSTC", "hostB"}},
  };
  // The loop variable is not const because the rows are moved out of the case, which is therefore
  // good for one pass.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = NewCluster(std::move(c.rows));
    auto list = model->GenerateCommandList(c.scope, HostCommandGenerator([](const std::string& host) {
                                             return Args{"true", host};
                                           }));
    EXPECT_EQ(hostsOf(list), c.hosts);
  }
}

TEST_F(ClusterTest, IndexOrder) {
  // content0Roles gives the expected order within ByContent for content 0: the primary comes first
  // even when the mirror's row precedes it, while a third row keeps its place.
  struct Case {
    const char* name;
    std::vector<SegConfig> rows;
    std::vector<std::string> hostnames;
    std::vector<std::int64_t> contents;
    std::vector<std::string> content0Roles;
  } cases[] = {
      {"mirror first is swapped", {row(0, "m", "h1"), row(0, "p", "h2")}, {"h1", "h2"}, {0}, {"p", "m"}},
      {"third row stays last",
       {row(0, "m", "h1"), row(0, "p", "h2"), row(0, "x", "h3")},
       {"h1", "h2", "h3"},
       {0},
       {"p", "m", "x"}},
      {"primary first is kept", {row(0, "p", "h1"), row(0, "m", "h2")}, {"h1", "h2"}, {0}, {"p", "m"}},
      {"first appearance of hosts",
       {row(0, "p", "hostB"), row(1, "p", "hostA"), row(2, "p", "hostB")},
       {"hostB", "hostA"},
       {0, 1, 2},
       {"p"}},
      {"contents ascending", {row(3, "p", "h"), row(-1, "p", "h"), row(0, "p", "h")}, {"h"}, {-1, 0, 3}, {"p"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = NewCluster(std::move(c.rows));
    EXPECT_EQ(model->Hostnames, c.hostnames);
    EXPECT_EQ(model->ContentIDs, c.contents);
    std::vector<std::string> roles;
    // at(0) throws when the content is missing, so a case added to the table needs a row for
    // content 0.
    for (const SegConfig* segment : model->ByContent.at(0)) roles.push_back(segment->Role);
    EXPECT_EQ(roles, c.content0Roles);
  }
}

TEST_F(ClusterTest, LookupsOfWhatTheClusterLacksAreEmpty) {
  auto model = NewCluster({row(-1, "p", "hostC"), row(0, "p", "hostA")});
  // Only "m" asks for the mirror: the unknown role "x" gives the primary's host, just as no role
  // does. A missing mirror or an unknown content gives an empty name, not an error.
  struct Case {
    std::int64_t content;
    std::optional<std::string> role;
    std::string host;
  } cases[] = {
      {-1, std::nullopt, "hostC"}, {-1, "p", "hostC"}, {-1, "x", "hostC"}, {-1, "m", ""}, {0, "m", ""},
      {7, std::nullopt, ""},       {7, "m", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(model->GetHostForContent(c.content, c.role), c.host) << c.content << " " << c.role.value_or("-");
  }
  EXPECT_THAT(model->GetContentsForHost("nohost"), IsEmpty());
}

TEST_F(ClusterTest, EmptyClusterYieldsEmptyListsWithoutCallingTheGenerator) {
  auto model = NewCluster({});
  EXPECT_THAT(model->ContentIDs, IsEmpty());
  EXPECT_THAT(model->Hostnames, IsEmpty());
  EXPECT_THAT(model->ByContent, IsEmpty());
  EXPECT_THAT(model->ByHost, IsEmpty());
  int calls = 0;
  // The comma operator counts the call before the value is returned. The four callables cover
  // texts and argument vectors, by host and by content, and share one counter that must stay 0.
  auto byHost = [&](const std::string&) { return ++calls, std::string("x"); };
  auto byContent = [&](std::int64_t) { return ++calls, std::string("x"); };
  auto argvByHost = [&](const std::string&) { return ++calls, Args{"x"}; };
  auto argvByContent = [&](std::int64_t) { return ++calls, Args{"x"}; };
  EXPECT_THAT(*model->GenerateSSHCommandList(EveryHost, HostTextGenerator(byHost)), IsEmpty());
  EXPECT_THAT(*model->GenerateSSHCommandList(EveryHost, ContentTextGenerator(byContent)), IsEmpty());
  EXPECT_THAT(*model->GenerateCommandList(EveryHost, HostCommandGenerator(argvByHost)), IsEmpty());
  EXPECT_THAT(*model->GenerateCommandList(EveryHost, ContentCommandGenerator(argvByContent)), IsEmpty());
  EXPECT_EQ(calls, 0);
}

TEST_F(ClusterTest, ContentWiseLists) {
  auto model = NewCluster(workedExampleRows());
  auto argv = ContentCommandGenerator([](std::int64_t content) { return Args{"echo", std::to_string(content)}; });

  auto without = model->GenerateCommandList(SCOPE_HOSTS, argv);
  // Without the coordinator bit content -1 is left out; the segment contents are the same in both
  // lists.
  auto with = model->GenerateCommandList(SCOPE_HOSTS | SCOPE_COORDINATOR, argv);
  std::vector<std::int64_t> contentsWithout;
  std::vector<std::int64_t> contentsWith;
  for (const auto& command : *without) contentsWithout.push_back(command.Content);
  for (const auto& command : *with) {
    contentsWith.push_back(command.Content);
    // A command made for a content is identified by Content, so Host stays empty, even below where
    // the ssh target names a host.
    EXPECT_EQ(command.Host, "");
  }
  EXPECT_THAT(contentsWithout, ElementsAre(0, 1, 2, 3));
  EXPECT_THAT(contentsWith, ElementsAre(-1, 0, 1, 2, 3));

  // Through ssh each content goes to its primary's host; content -1 runs here.
  const std::string policy = HostKeyPolicyOption;
  auto ssh = model->GenerateSSHCommandList(
      EveryHost, ContentTextGenerator([](std::int64_t content) { return "run " + std::to_string(content); }));
  ASSERT_EQ(ssh->size(), 5u);
  EXPECT_EQ((*ssh)[0].Command.Args(), (Args{"bash", "-c", "run -1"}));
  // The list starts at content -1, so content n is at index n + 1: index 1 is content 0 on hostA,
  // and index 3 is content 2 on hostB.
  EXPECT_EQ((*ssh)[1].Command.Args(), (Args{"ssh", "-o", policy, "dbadmin@hostA", "run 0"}));
  EXPECT_EQ((*ssh)[3].Command.Args(), (Args{"ssh", "-o", policy, "dbadmin@hostB", "run 2"}));
  for (const auto& command : *ssh) EXPECT_EQ(command.Host, "");
}

TEST_F(ClusterTest, CommandTextIsNeverSplit) {
  // The text holds quotes, a pipe, separators and a variable, all of which a shell must interpret.
  // It has to arrive as one argument, so that bash -c here, or the login shell on the remote host,
  // reads it whole and expands $HOME where the command runs.
  const std::string text = R"(echo "a b" 'c;d' ; ls -l | wc -l && echo $HOME)";
  const std::string policy = HostKeyPolicyOption;
  EXPECT_EQ(ConstructSSHCommand(true, "hostA", text), (Args{"bash", "-c", text}));
  EXPECT_EQ(ConstructSSHCommand(false, "hostA", text), (Args{"ssh", "-o", policy, "dbadmin@hostA", text}));
}

TEST_F(ClusterTest, AbsentGenerator) {
  auto model = NewCluster(workedExampleRows());
  const std::string message = "Generator function passed to GenerateCommandList had an invalid function header.";
  // A generator can be absent in three ways: the outer type default-built, or holding a
  // default-built function of either kind. Each must end fatally with the same message.
  for (const CommandGenerator& generator :
       {CommandGenerator{}, CommandGenerator{HostCommandGenerator{}}, CommandGenerator{ContentCommandGenerator{}}}) {
    try {
      (void)model->GenerateCommandList(EveryHost, generator);
      // Reached only when the call returned normally; without this line a missing error would let
      // the test pass.
      ADD_FAILURE() << "no fatal end";
    } catch (const hxlog::FatalError& error) {
      EXPECT_THAT(error.what(), ::testing::HasSubstr(message));
    }
  }
  // For the same three gaps the ssh form gives an empty list and throws nothing, so a caller can't
  // tell an absent generator from a scope without hosts.
  for (const TextGenerator& generator :
       {TextGenerator{}, TextGenerator{HostTextGenerator{}}, TextGenerator{ContentTextGenerator{}}}) {
    EXPECT_THAT(*model->GenerateSSHCommandList(EveryHost, generator), IsEmpty());
  }
}

TEST_F(ClusterTest, FailedUserLookupEndsTheRunNamingTheUid) {
  // Replaces the lookup installed by SetUp. The command below must be a remote one, since a local
  // one asks for no user and would not fail.
  operating::System->CurrentUser = []() -> operating::Result<operating::UserRecord> {
    return operating::Error("user: unknown userid 4242");
  };
  try {
    (void)ConstructSSHCommand(false, "hostA", "true");
    ADD_FAILURE() << "no fatal end";
  } catch (const hxlog::FatalError& error) {
    // The expected id is that of the running process, as a failed lookup returns no record to take
    // one from. The message must also keep the lookup's own error text.
    EXPECT_THAT(error.what(), ::testing::HasSubstr("user id " + std::to_string(::getuid())));
    EXPECT_THAT(error.what(), ::testing::HasSubstr("user: unknown userid 4242"));
  }
}

TEST_F(ClusterTest, RowsWithoutAHostNameFailUnrunNamingTheirDbids) {
  std::vector<SegConfig> rows = {row(-1, "p", "hostC"), row(0, "p", ""), row(0, "m", "hostB"), row(1, "p", "hostB"),
                                 row(1, "m", "")};
  const std::int64_t dbids[] = {1, 5, 3, 4, 2};  // listed ascending, whatever the rows' order
  // The rows without a host name are at index 1 and 4 and get dbids 5 and 2, so the message must
  // say "2, 5" and not follow the order of the rows.
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i].DbID = dbids[i];
  auto model = NewCluster(std::move(rows));
  std::vector<std::string> asked;
  for (Scope scope : {EveryHost, SyncHosts}) {
    SCOPED_TRACE(static_cast<int>(scope));
    asked.clear();
    CommandList list = model->GenerateSSHCommandList(scope, HostTextGenerator([&](const std::string& host) {
                                                       asked.push_back(host);
                                                       return builderText(host);
                                                     }));
    // The generator must not be asked for a text for the empty name, as there is no host to run it
    // on.
    EXPECT_THAT(asked, ::testing::Not(::testing::Contains("")));
    const ShellCommand* unaddressed = nullptr;
    for (const ShellCommand& command : *list) {
      // The pointer refers to an element of list, so it is used only while this pass of the loop
      // holds the list.
      if (command.Host.empty()) unaddressed = &command;
    }
    ASSERT_NE(unaddressed, nullptr);
    // The entry is already completed and failed when it is generated, so the missing name is
    // reported as a failed command instead of the host being left out silently.
    EXPECT_TRUE(unaddressed->Completed);
    ASSERT_FALSE(unaddressed->Outcome);
    EXPECT_EQ(unaddressed->Outcome.error().Message(), "no host name in the segment configuration for dbid 2, 5");
    EXPECT_EQ(unaddressed->Stderr, unaddressed->Outcome.error().Message());
    EXPECT_EQ(unaddressed->Stdout, "");
    EXPECT_EQ(unaddressed->Content, HostWiseContent);
    EXPECT_EQ(unaddressed->Scope, scope);
    // Without arguments there is no program to start.
    EXPECT_THAT(unaddressed->Command.Args(), IsEmpty());
    // The hosts that have a name are built as ever.
    EXPECT_EQ(list->size(), scope == EveryHost ? 3U : 2U);
    // One entry stands for both nameless rows. EveryHost therefore gives three commands, for
    // hostC, the nameless rows and hostB, and SyncHosts gives two, without hostC.
    EXPECT_EQ(list->back().Host, "hostB");
    EXPECT_FALSE(list->back().Completed);
  }
}

TEST_F(ClusterTest, NewShellCommandPreparesTheProcess) {
  ShellCommand found = NewShellCommand(EveryHost, 3, "", {"bash", "-c", "echo hi"});
  EXPECT_EQ(found.Scope, EveryHost);
  EXPECT_EQ(found.Content, 3);
  EXPECT_EQ(found.CommandString, "bash -c echo hi");
  // The program is looked up when the command is built, and the path found is absolute. This part
  // needs a bash in $PATH.
  EXPECT_TRUE(found.Command.Lookup());
  EXPECT_EQ(found.Command.Path().front(), '/');
  EXPECT_FALSE(found.Completed);

  ShellCommand missing = NewShellCommand(EveryHost, -2, "hostA", {"nosuch-tuvo-program", "x"});
  // The failed lookup is kept inside Command while Outcome stays ok, so code that wants to know
  // before running must ask Lookup.
  ASSERT_FALSE(missing.Command.Lookup());
  EXPECT_EQ(missing.Command.Lookup().error().Message(),
            R"(exec: "nosuch-tuvo-program": executable file not found in $PATH)");
  EXPECT_TRUE(missing.Outcome);  // a lookup failure shows only when the command runs

  // An empty vector names no program at all, which ends fatally instead of being kept for later
  // like a failed lookup.
  EXPECT_THROW((void)NewShellCommand(EveryHost, -2, "hostA", {}), hxlog::FatalError);
}

// Records the calls; the model must hand them on unchanged.
class RecordingExecutor : public Executor {
 public:
  RemoteOutput ExecuteClusterCommand(Scope scope, CommandList commands) override {
    scopes.push_back(scope);
    lists.push_back(commands);
    RemoteOutput output;
    output.Scope = scope;
    output.Commands = commands;
    // A made-up count that the unrun commands would not produce, so finding it in the result shows
    // that the executor's output was passed back.
    output.NumErrors = 7;
    return output;
  }
  LocalOutput ExecuteLocalCommand(const std::string& text) override {
    texts.push_back(text);
    // Text and error are returned together, so the test can see that forwarding loses neither.
    return {"ran " + text, operating::Error("boom")};
  }
  std::vector<Scope> scopes;
  std::vector<CommandList> lists;
  std::vector<std::string> texts;
};

TEST_F(ClusterTest, ClusterForwardsToItsExecutor) {
  auto model = NewCluster(workedExampleRows());
  auto recorder = std::make_shared<RecordingExecutor>();
  // Replaces the executor that NewCluster installed. The test keeps its own pointer of the derived
  // type to read the recorded calls afterwards.
  model->Executor = recorder;
  CommandList list = model->GenerateSSHCommandList(SyncHosts, HostTextGenerator(builderText));
  // The list was generated for SyncHosts, so the EveryHost that the recorder sees can only come
  // from this call's own argument.
  RemoteOutput output = model->ExecuteClusterCommand(EveryHost, list);
  EXPECT_EQ(output.NumErrors, 7);
  EXPECT_EQ(output.Commands, list);
  EXPECT_THAT(recorder->scopes, ElementsAre(EveryHost));
  LocalOutput local = model->ExecuteLocalCommand("echo x");
  EXPECT_EQ(local.Output, "ran echo x");
  ASSERT_FALSE(local.Outcome);
  EXPECT_EQ(local.Outcome.error().Message(), "boom");
  EXPECT_THAT(recorder->texts, ElementsAre("echo x"));
}

}  // namespace
}  // namespace cluster
