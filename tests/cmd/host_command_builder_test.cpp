#include "cmd/host_command_builder.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/catalogue_record.h"
#include "support/environment_guard.h"
#include "support/flag_guard.h"
#include "support/stdin_feed.h"
#include "support/stdout_capture.h"

namespace cmd {
namespace {

using testsupport::EnvGuard;
using testsupport::FlagGuard;
using testsupport::Record;
using testsupport::StdinFeed;
using testsupport::StdoutCapture;

// Ends without a newline, so after a yes the logged command follows on the same output line.
const char* const kReloadQuestion =
    "Do you really want to reload profile(s) and terminate all related queries? Yy|Nn (default=N):";

// The records as the catalogue lists them: name and variables in order.
std::map<std::string, command> catalogue() {
  std::map<std::string, command> records;
  // The order of vars counts: it decides which bad variable is reported first and the order of
  // assignments in the host command, as in migrate, where TUVO_CONF comes before TUVO_BASE.
  auto add = [&](const std::string& name, std::vector<envVar> vars) { records[name] = Record(name, std::move(vars)); };
  add("init", {"HXHOME", "TUVO_HOME", "JAVA_HOME"});
  add("start", {"TUVO_HOME", "TUVO_BASE"});
  add("stop", {"TUVO_HOME", "TUVO_BASE"});
  add("sync", {"TUVO_BASE"});
  add("reload", {"TUVO_BASE"});
  add("status", {"TUVO_HOME", "TUVO_BASE"});
  add("register", {"HXHOME", "TUVO_HOME"});
  add("reset", {"TUVO_HOME"});
  add("restart", {"TUVO_HOME", "TUVO_BASE"});
  add("prepare", {"TUVO_HOME", "TUVO_BASE"});
  add("migrate", {"TUVO_HOME", "TUVO_CONF", "TUVO_BASE"});
  records["reload"].messages[MSG_WARNING] = kReloadQuestion;
  return records;
}

class HostCommandBuilderTest : public ::testing::Test {
 protected:
  // Builds the generator for `name` with standard input holding `answer`;
  // what the builder wrote to standard output lands in `printed`.
  operating::Result<cluster::HostTextGenerator> build(const std::string& name, const std::string& answer = "") {
    // A copy, so a warn switched on by one build does not stay in records and affect the next. at
    // throws for a name the catalogue lacks.
    record = records.at(name);
    StdinFeed feed(answer);
    StdoutCapture capture;
    auto generator = record.GetFunctionToExecute();
    printed = capture.Text();
    return generator;
  }

  EnvGuard env;
  FlagGuard flags;
  std::map<std::string, command> records = catalogue();
  command record;
  std::string printed;
};

void setOrdinaryEnvironment(EnvGuard& env) {
  env.Set("HXHOME", "/usr/local/hxdb");
  env.Set("JAVA_HOME", "/usr/lib/jvm/java-17");
  env.Set("TUVO_HOME", "/usr/local/tuvo");
  env.Set("TUVO_BASE", "/home/hxadmin/tuvo-base");
  env.Set("TUVO_CONF", "/home/hxadmin/tuvo-conf");
}

TEST_F(HostCommandBuilderTest, EveryCommandYieldsItsHostCommand) {
  setOrdinaryEnvironment(env);
  // Without this, reload would put its question, find the input empty, take that as no and fail.
  ReloadAutoConfirm = true;
  // Every variable is set in each row: a record ignores those it does not list.
  const std::map<std::string, std::string> expected = {
      {"init", "HXHOME=/usr/local/hxdb JAVA_HOME=/usr/lib/jvm/java-17 /usr/local/tuvo/bin/tuvo init"},
      {"start", "TUVO_BASE=/home/hxadmin/tuvo-base /usr/local/tuvo/bin/tuvo start"},
      {"stop", "TUVO_BASE=/home/hxadmin/tuvo-base /usr/local/tuvo/bin/tuvo stop"},
      {"status", "TUVO_BASE=/home/hxadmin/tuvo-base /usr/local/tuvo/bin/tuvo status"},
      {"restart", "TUVO_BASE=/home/hxadmin/tuvo-base /usr/local/tuvo/bin/tuvo restart"},
      {"prepare", "TUVO_BASE=/home/hxadmin/tuvo-base /usr/local/tuvo/bin/tuvo prepare"},
      {"migrate",
       "TUVO_CONF=/home/hxadmin/tuvo-conf TUVO_BASE=/home/hxadmin/tuvo-base "
       "/usr/local/tuvo/bin/tuvo migrate"},
      {"register", "HXHOME=/usr/local/hxdb /usr/local/tuvo/bin/tuvo register"},
      {"reset", "/usr/local/tuvo/bin/tuvo reset --force"},
      {"sync",
       "rsync -az -e 'ssh -o StrictHostKeyChecking=accept-new' '/home/hxadmin/tuvo-base/conf' "
       "'/home/hxadmin/tuvo-base/lib' '/home/hxadmin/tuvo-base/servers' "
       "'sdw1:/home/hxadmin/tuvo-base'"},
      {"reload",
       "curl --silent --fail --show-error --request POST http://localhost:5888/tuvo/reload "
       "--header \"Content-Type: application/json\" --data '{\"profile\":\"\",\"server\":\"\"}'"},
  };
  // Stops a record from being added to the catalogue without a line here; the loop walks expected
  // and would not notice.
  ASSERT_EQ(expected.size(), records.size());
  for (const auto& [name, text] : expected) {
    auto generator = build(name);
    ASSERT_TRUE(generator.ok()) << name << ": " << generator.error().Message();
    EXPECT_EQ((*generator)("sdw1"), text) << name;
    // sync writes the host into its target, so its text differs for mdw; the others give the same
    // text for both hosts.
    if (name != "sync") {
      EXPECT_EQ((*generator)("mdw"), text) << name;
    }
  }
}

TEST_F(HostCommandBuilderTest, FirstMissingOrBlankVariableDecidesTheError) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> set;
    std::string error;
  };
  // The first bad variable in the record's order ends the check. For init with HXHOME=/h and
  // JAVA_HOME empty, TUVO_HOME comes second and is unset, so it is reported and the blank
  // JAVA_HOME is not reached. Setting an unlisted variable does not help: sync still fails on
  // TUVO_BASE when only TUVO_HOME is set.
  const std::vector<Case> cases = {
      {"start", {}, "TUVO_HOME must be set"},
      {"start", {{"TUVO_HOME", "/opt/tuvo"}, {"TUVO_BASE", ""}}, "TUVO_BASE cannot be blank"},
      {"start", {{"TUVO_HOME", ""}}, "TUVO_HOME cannot be blank"},
      {"start", {{"TUVO_BASE", "/b"}}, "TUVO_HOME must be set"},
      {"init", {{"HXHOME", "/h"}, {"JAVA_HOME", ""}}, "TUVO_HOME must be set"},
      {"init", {{"HXHOME", "/h"}, {"TUVO_HOME", "/t"}, {"JAVA_HOME", ""}}, "JAVA_HOME cannot be blank"},
      {"register", {{"TUVO_HOME", "/t"}}, "HXHOME must be set"},
      {"migrate", {{"TUVO_HOME", "/t"}, {"TUVO_BASE", "/b"}}, "TUVO_CONF must be set"},
      {"sync", {{"TUVO_HOME", "/t"}}, "TUVO_BASE must be set"},
      {"reload", {{"TUVO_BASE", ""}}, "TUVO_BASE cannot be blank"},
  };
  for (const Case& c : cases) {
    // A guard for each row clears the variables again, so values set for one row cannot satisfy
    // the next.
    EnvGuard scoped;
    for (const auto& [name, value] : c.set) scoped.Set(name, value);
    // The answer is yes, so a failure here cannot come from a declined question.
    auto generator = build(c.name, "y\n");
    ASSERT_FALSE(generator.ok()) << c.name;
    EXPECT_EQ(generator.error().Message(), c.error) << c.name;
    // Nothing is asked or logged before the environment is right.
    EXPECT_EQ(printed, "") << c.name;
    EXPECT_FALSE(record.warn) << c.name;
  }
}

TEST_F(HostCommandBuilderTest, ValuesAreTakenAsTheyAre) {
  env.Set("TUVO_HOME", " /opt/tuvo/ ");
  env.Set("TUVO_CONF", "./conf//");
  env.Set("TUVO_BASE", "\t/b");
  // The inputs are the raw values, with spaces, the tab and repeated slashes kept, so nothing is
  // trimmed or tidied before the host command is put together.
  auto inputs = makeValidCliInputs(records.at("migrate"));
  ASSERT_TRUE(inputs.ok());
  EXPECT_EQ(*inputs, (ValidInputs{{"TUVO_HOME", " /opt/tuvo/ "}, {"TUVO_CONF", "./conf//"}, {"TUVO_BASE", "\t/b"}}));
}

TEST_F(HostCommandBuilderTest, PrepareAndMigrateCompareDirectoriesByteForByte) {
  struct Case {
    std::string name;
    std::string home, conf, base;
    std::string result;  // the host command, or the error text
  };
  const std::string prepareError = "the TUVO_BASE value must be different from your TUVO installation directory";
  const std::string migrateError =
      "your target TUVO_BASE directory must be different from your existing TUVO_CONF directory";
  // prepare compares TUVO_BASE with TUVO_HOME, migrate compares it with TUVO_CONF, and start
  // accepts equal directories. Paths are not normalised: /opt/tuvo and /opt/tuvo/ count as
  // different although they name one directory. migrate also accepts TUVO_CONF equal to TUVO_HOME.
  const std::vector<Case> cases = {
      {"prepare", "/opt/tuvo", "/c", "/opt/tuvo", prepareError},
      {"prepare", "/opt/tuvo", "/c", "/opt/tuvo/", "TUVO_BASE=/opt/tuvo/ /opt/tuvo/bin/tuvo prepare"},
      {"migrate", "/opt/tuvo", "/data/b", "/data/b", migrateError},
      {"migrate", "/opt/tuvo", "/data/b/", "/data/b",
       "TUVO_CONF=/data/b/ TUVO_BASE=/data/b /opt/tuvo/bin/tuvo migrate"},
      {"migrate", "/opt/tuvo", "/opt/tuvo", "/data/b",
       "TUVO_CONF=/opt/tuvo TUVO_BASE=/data/b /opt/tuvo/bin/tuvo migrate"},
      {"start", "/opt/tuvo", "/c", "/opt/tuvo", "TUVO_BASE=/opt/tuvo /opt/tuvo/bin/tuvo start"},
  };
  for (const Case& c : cases) {
    env.Set("TUVO_HOME", c.home);
    env.Set("TUVO_CONF", c.conf);
    env.Set("TUVO_BASE", c.base);
    auto generator = build(c.name);
    std::string result = generator.ok() ? (*generator)("h") : generator.error().Message();
    EXPECT_EQ(result, c.result) << c.name << " " << c.base;
  }
}

TEST_F(HostCommandBuilderTest, SyncDeletesOnRequestAndDiffersOnlyInTheHost) {
  env.Set("TUVO_BASE", "/data/tuvo");
  const std::string tail =
      " -e 'ssh -o StrictHostKeyChecking=accept-new' '/data/tuvo/conf' '/data/tuvo/lib' "
      "'/data/tuvo/servers' ";
  auto plain = build("sync");
  ASSERT_TRUE(plain.ok());
  // Set after plain was built. plain still yields no --delete when it is called below, so the flag
  // is read while the generator is built and not when a host is filled in.
  DeleteOnSync = true;
  auto deleting = build("sync");
  ASSERT_TRUE(deleting.ok());
  EXPECT_EQ((*plain)("sdw1"), "rsync -az" + tail + "'sdw1:/data/tuvo'");
  EXPECT_EQ((*plain)("smdw.example.com"), "rsync -az" + tail + "'smdw.example.com:/data/tuvo'");
  EXPECT_EQ((*deleting)("sdw1"), "rsync -az --delete" + tail + "'sdw1:/data/tuvo'");
  EXPECT_EQ(printed, "");
}

TEST_F(HostCommandBuilderTest, ReloadRequestFollowsProtocolPortAndFlags) {
  struct Case {
    std::map<std::string, std::string> set;
    std::string profile, server;
    std::string text;
  };
  const std::string rest = " --header \"Content-Type: application/json\" --data '{\"profile\":\"\",\"server\":\"\"}'";
  const std::string http = "curl --silent --fail --show-error --request POST ";
  // Unset and empty differ: with TUVO_PORT unset the port is 5888, with it empty nothing follows
  // the colon. An empty TUVO_PROTOCOL likewise leaves a bare :// in the address. The certificate
  // options come with https in lower case; HTTPS is copied into the address without them. Their
  // ${...} names stay unexpanded, for a shell to fill in.
  const std::vector<Case> cases = {
      {{}, "", "", http + "http://localhost:5888/tuvo/reload" + rest},
      {{{"TUVO_PORT", ""}}, "", "", http + "http://localhost:/tuvo/reload" + rest},
      {{{"TUVO_PORT", "7000"}}, "", "", http + "http://localhost:7000/tuvo/reload" + rest},
      {{{"TUVO_PROTOCOL", "HTTPS"}}, "", "", http + "HTTPS://localhost:5888/tuvo/reload" + rest},
      {{{"TUVO_PROTOCOL", ""}}, "", "", http + "://localhost:5888/tuvo/reload" + rest},
      {{{"TUVO_PROTOCOL", "https"}, {"TUVO_PORT", "8443"}},
       "",
       "",
       "curl --cacert ${TUVO_SSL_CACERT} --cert ${TUVO_SSL_CERT} --key ${TUVO_SSL_KEY} "
       "--silent --fail --show-error --request POST https://localhost:8443/tuvo/reload" +
           rest},
      {{},
       "sales",
       "s3_prod",
       http + "http://localhost:5888/tuvo/reload --header "
              "\"Content-Type: application/json\" --data "
              "'{\"profile\":\"sales\",\"server\":\"s3_prod\"}'"},
  };
  for (const Case& c : cases) {
    EnvGuard scoped;
    scoped.Set("TUVO_BASE", "/data/tuvo");
    for (const auto& [name, value] : c.set) scoped.Set(name, value);
    ReloadAutoConfirm = true;
    ReloadProfileName = c.profile;
    ReloadServerName = c.server;
    auto generator = build("reload");
    ASSERT_TRUE(generator.ok());
    EXPECT_EQ((*generator)("mdw"), c.text);
    EXPECT_EQ((*generator)("sdw7.example.com"), c.text);
    // printed was taken inside build, so the line is logged once during the build and not for each
    // host.
    EXPECT_EQ(printed, "Execute command: " + c.text + "\n");
  }
}

TEST_F(HostCommandBuilderTest, ReloadAsksFirstUnlessAutoConfirmed) {
  env.Set("TUVO_BASE", "/data/tuvo");
  const std::string text =
      "curl --silent --fail --show-error --request POST "
      "http://localhost:5888/tuvo/reload --header \"Content-Type: "
      "application/json\" --data '{\"profile\":\"\",\"server\":\"\"}'";
  const std::string logged = "Execute command: " + text + "\n";

  // Auto-confirmed: nothing is asked, nothing is read, the line is logged at once.
  ReloadAutoConfirm = true;
  {
    StdinFeed feed("n\n");
    StdoutCapture capture;
    command reload = records.at("reload");
    auto generator = reload.GetFunctionToExecute();
    EXPECT_EQ(capture.Text(), logged);
    ASSERT_TRUE(generator.ok());
    EXPECT_FALSE(reload.warn);
    EXPECT_EQ(feed.Read(), 0U);
  }

  ReloadAutoConfirm = false;
  auto accepted = build("reload", "y\n");
  ASSERT_TRUE(accepted.ok());
  EXPECT_EQ(printed, kReloadQuestion + logged);
  EXPECT_TRUE(record.warn);

  auto declined = build("reload", "n\n");
  ASSERT_FALSE(declined.ok());
  EXPECT_EQ(declined.error().Message(), "tuvo reload cancelled");
  EXPECT_EQ(printed, kReloadQuestion);
  EXPECT_TRUE(record.warn);
}

}  // namespace
}  // namespace cmd
