// Hostile values run through real bash: each host command must run exactly
// the intended program with each value as one argument or as one variable.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/host_command_builder.h"
#include "support/catalogue_record.h"
#include "support/environment_guard.h"
#include "support/files.h"
#include "support/flag_guard.h"
#include "support/hostile_values.h"
#include "support/run_bash.h"
#include "support/stdout_capture.h"
#include "support/temp_dir.h"

namespace cmd {
namespace {

namespace fs = std::filesystem;
using testsupport::EnvGuard;
using testsupport::FlagGuard;
using testsupport::ReadFile;
using testsupport::ReadWords;
using testsupport::Record;
using testsupport::RunBash;
using testsupport::StdoutCapture;
using testsupport::TempDir;
using testsupport::WriteScript;
using Words = std::vector<std::string>;

class HostileValuesTest : public ::testing::Test {
 protected:
  std::vector<std::string> shellEnvironment(const std::string& path) const {
    return {"PATH=" + path, "MARK=" + mark, "REC=" + rec, "HOME=" + tmp.Path()};
  }

  int run(const std::string& text, const std::string& path, const std::string& cwd) {
    fs::remove_all(rec);
    fs::create_directories(rec);
    return RunBash(text, shellEnvironment(path), cwd, tmp / "out", tmp / "err");
  }

  operating::Result<cluster::HostTextGenerator> build(command record) {
    StdoutCapture swallowLogLine;
    return record.GetFunctionToExecute();
  }

  EnvGuard env;
  FlagGuard flags;
  TempDir tmp;
  // tmp must stay declared above these two: members are initialised in the order of their
  // declaration, and both paths are made from it.
  const std::string mark = tmp / "marker";
  const std::string rec = tmp / "rec";
};

// Stands in for the control command: records its arguments and the
// variables that the prefixes set.
const char* const kControlStandIn = R"(#!/bin/bash
printf '%s\0' "$@" > "$REC/argv"
for v in HXHOME TUVO_CONF TUVO_BASE JAVA_HOME TUVO_HOME; do
  if [ -n "${!v+x}" ]; then printf 'set:%s\0' "${!v}"; else printf 'unset\0'; fi
done > "$REC/env"
)";

TEST_F(HostileValuesTest, ControlCommandGetsEachValueExactlyAndRunsNothingElse) {
  struct Expectation {
    std::string name;
    std::vector<envVar> vars;
    Words argv;
  };
  const std::vector<Expectation> records = {
      {"init", {"HXHOME", "TUVO_HOME", "JAVA_HOME"}, {"init"}},
      {"migrate", {"TUVO_HOME", "TUVO_CONF", "TUVO_BASE"}, {"migrate"}},
      {"reset", {"TUVO_HOME"}, {"reset", "--force"}},
  };
  int caseNumber = 0;
  for (const std::string& value : testsupport::HostileValues()) {
    const std::string caseDir = tmp / ("case" + std::to_string(++caseNumber));
    WriteScript(caseDir + "/" + value + "/bin/tuvo", kControlStandIn);
    // The same folder named relatively (from the case folder) and absolutely.
    for (const std::string& home : {value, caseDir + "/" + value}) {
      env.Set("TUVO_HOME", home);
      env.Set("HXHOME", value);
      // The letters j and b make JAVA_HOME and TUVO_BASE differ from the plain value, so a mix-up
      // with HXHOME or TUVO_CONF shows in the recorded environment.
      env.Set("JAVA_HOME", "j" + value);
      env.Set("TUVO_CONF", value);
      env.Set("TUVO_BASE", "b" + value);
      for (const Expectation& e : records) {
        auto generator = build(Record(e.name, e.vars));
        ASSERT_TRUE(generator.ok()) << e.name;
        const std::string text = (*generator)("sdw1");
        ASSERT_EQ(run(text, "/usr/bin:/bin", caseDir), 0) << e.name << " [" << text << "]: " << ReadFile(tmp / "err");
        EXPECT_FALSE(fs::exists(mark)) << text;
        EXPECT_EQ(ReadWords(rec + "/argv"), e.argv) << text;
        auto is = [&](const std::string& variable) {
          for (const envVar& listed : e.vars) {
            if (listed == variable) return true;
          }
          return false;
        };
        // The order follows the loop in kControlStandIn, not that of e.vars. For migrate and a
        // value v the words are unset, set:v, set:bv, unset, unset. The set: prefix keeps a
        // variable that is set but empty apart from one that is absent.
        const Words expectedEnv = {
            is("HXHOME") ? "set:" + value : "unset",
            is("TUVO_CONF") ? "set:" + value : "unset",
            is("TUVO_BASE") ? "set:b" + value : "unset",
            is("JAVA_HOME") ? "set:j" + value : "unset",
            "unset",  // TUVO_HOME only locates the command
        };
        EXPECT_EQ(ReadWords(rec + "/env"), expectedEnv) << text;
      }
    }
  }
}

TEST_F(HostileValuesTest, RsyncGetsEachPathAndHostAsOneArgument) {
  // Each argument ends in a NUL byte, so one that holds a newline, such as the last host below,
  // still reads back as a single word.
  WriteScript(tmp / "bin/rsync", "#!/bin/bash\nprintf '%s\\0' \"$@\" > \"$REC/argv\"\n");
  // Each hostile value as a folder's name, and paths that begin like an option or a home.
  Words bases = {"/data/x'; touch $MARK; '", "/d/a b; touch $MARK", "-e touch $MARK", "--rsh=touch $MARK", "~root"};
  for (const std::string& value : testsupport::HostileValues()) bases.push_back("/d/" + value);
  const Words hosts = {"sdw1", "sdw1'; touch $MARK; '", "$(touch $MARK)", "a b", "h\n;touch $MARK"};
  for (bool deleting : {false, true}) {
    DeleteOnSync = deleting;
    for (const std::string& base : bases) {
      env.Set("TUVO_BASE", base);
      auto generator = build(Record("sync", {"TUVO_BASE"}));
      ASSERT_TRUE(generator.ok());
      for (const std::string& host : hosts) {
        const std::string text = (*generator)(host);
        ASSERT_EQ(run(text, tmp / "bin:/usr/bin:/bin", tmp.Path()), 0) << text << ": " << ReadFile(tmp / "err");
        EXPECT_FALSE(fs::exists(mark)) << text;
        Words expected = {"-az"};
        if (deleting) expected.push_back("--delete");
        expected.insert(expected.end(), {"-e", "ssh -o StrictHostKeyChecking=accept-new"});
        // A path such as "-e touch $MARK/conf" would be read as an option, so the end of options
        // is marked first. "~root" needs no such mark and is expected unchanged, as "~root/conf"
        // and "sdw1:~root".
        if (base.front() == '-') expected.push_back("--");
        expected.insert(expected.end(), {base + "/conf", base + "/lib", base + "/servers", host + ":" + base});
        EXPECT_EQ(ReadWords(rec + "/argv"), expected) << text;
      }
    }
  }
}

TEST_F(HostileValuesTest, HostThatRsyncWouldMisreadIsRefused) {
  WriteScript(tmp / "bin/rsync", "#!/bin/bash\nprintf '%s\\0' \"$@\" > \"$REC/argv\"\n");
  env.Set("TUVO_BASE", "/data/tuvo");
  // Building succeeds whatever the host will be, because the host comes in only when the generator
  // is called; the refusal shows when the text runs.
  auto generator = build(Record("sync", {"TUVO_BASE"}));
  ASSERT_TRUE(generator.ok());
  const std::string option = ": a host name cannot begin with '-'\n";
  const std::string separator = ": a host name cannot hold '/' or ':'\n";
  // Each host is paired with the end of its refusal message; an empty one means that the host is
  // accepted. "[sdw1]" and "sdw1;touch $MARK" are odd but hold neither separator, so rsync must
  // still be started for them.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"-oProxyCommand=touch $MARK", option},
      {"-", option},
      {"--x'; touch $MARK; '", option},
      // A local path on the coordinator, another host, another path, rsync's daemon.
      {"sdw1/x", separator},
      {"/tmp", separator},
      {"sdw1:/tmp/x", separator},
      {"sdw1:", separator},
      {"[sdw1]", ""},
      {"sdw1;touch $MARK", ""},
  };
  for (const auto& [host, reason] : cases) {
    const int status = run((*generator)(host), tmp / "bin:/usr/bin:/bin", tmp.Path());
    EXPECT_FALSE(fs::exists(mark)) << host;
    if (reason.empty()) {
      EXPECT_EQ(status, 0) << host;
      EXPECT_TRUE(fs::exists(rec + "/argv")) << host;
      continue;
    }
    EXPECT_EQ(status, 1) << host;
    EXPECT_FALSE(fs::exists(rec + "/argv")) << host;
    // The host appears in the message as it was given, with $MARK unexpanded. For "sdw1:" the text
    // reads "sdw1:: a host name cannot hold '/' or ':'", the first colon being the host's own.
    EXPECT_EQ(ReadFile(tmp / "err"), "tuvo: refusing to sync to host " + host + reason);
  }
}

// A real rsync push whose remote shell is a stand-in for ssh: it runs the
// remote command with bash in the "remote" folder, as a login shell would.
TEST_F(HostileValuesTest, RealRsyncPushesIntoTheExactRemotePath) {
  // Only ssh is replaced: this folder comes first in PATH, and rsync is found in the system
  // folders. The script skips the -o pairs, notes the host, then hands the rest to a second bash,
  // so the path goes through one more round of shell parsing, as over a real connection.
  WriteScript(tmp / "fake/ssh", R"(#!/bin/bash
while [ "$1" = -o ]; do shift 2; done
printf '%s\0' "$1" >> "$REC/hosts"; shift
cd "$REC/../remote" || exit 97
exec bash -c "$*"
)");
  struct Case {
    std::string base;
    // rsync itself leaves a leading '~' and wildcards to the remote shell and
    // loses newlines there, so those paths differ on the remote side; they
    // must still run nothing but rsync.
    bool keptByRsync;
  };
  const std::vector<Case> cases = {
      {"b'; touch $MARK; '", true},
      {"$(touch $MARK)", true},
      {"a b `touch $MARK`", true},
      {"-e touch $MARK", true},
      {"a;b|c&&d>e", true},
      {"a\n`touch $MARK`", false},
      {"*", false},
      {"~", false},
  };
  for (const Case& c : cases) {
    const fs::path local = fs::path(tmp.Path()) / "local";
    const fs::path remote = fs::path(tmp.Path()) / "remote";
    fs::remove_all(local);
    fs::remove_all(remote);
    for (const char* folder : {"conf", "lib", "servers"}) {
      // Bases have to be relative here: joining an absolute path with / would drop the local part
      // and write outside the temporary folder.
      fs::create_directories(local / c.base / folder);
      // The content names its folder and base, for example conf$(touch $MARK), so a file copied
      // into the wrong place is told apart.
      testsupport::WriteFile((local / c.base / folder / "file").string(), folder + c.base);
    }
    fs::create_directories(remote / c.base);
    env.Set("TUVO_BASE", c.base);
    auto generator = build(Record("sync", {"TUVO_BASE"}));
    ASSERT_TRUE(generator.ok());
    const std::string text = (*generator)("sdw1");
    // HOME, where a remote '~' leads, is the private temporary folder.
    ASSERT_EQ(run(text, tmp / "fake:/usr/bin:/bin", local.string()), 0) << text << ": " << ReadFile(tmp / "err");
    EXPECT_FALSE(fs::exists(mark)) << text;
    EXPECT_EQ(ReadWords(rec + "/hosts"), Words{"sdw1"});
    if (!c.keptByRsync) continue;
    for (const char* folder : {"conf", "lib", "servers"}) {
      EXPECT_EQ(ReadFile((remote / c.base / folder / "file").string()), folder + c.base);
    }
    // Nothing landed anywhere else on the "remote" side.
    EXPECT_EQ(std::distance(fs::directory_iterator(remote), fs::directory_iterator()), 1) << text;
  }
}

TEST_F(HostileValuesTest, CurlGetsTheUrlAndTheJsonBodyAsOneArgumentEach) {
  WriteScript(tmp / "bin/curl", "#!/bin/bash\nprintf '%s\\0' \"$@\" > \"$REC/argv\"\n");
  struct Case {
    const char* protocol;  // nullptr: unset
    const char* port;
    std::string profile, server;
    // Two words when the URL begins with '-': --url comes first so that curl takes the next word
    // as its value and not as an option.
    Words url;
    // Quotes, backslashes and newlines have to be escaped, as in a"b\c becoming a\"b\\c. Without
    // that, the profile that holds ","server":"evil would close its own string and add a second
    // server key.
    std::string body;
  };
  const std::string reload = "://localhost:5888/tuvo/reload";
  const std::vector<Case> cases = {
      {nullptr,
       nullptr,
       "x'; touch $MARK; '",
       "$(touch $MARK)",
       {"http" + reload},
       "{\"profile\":\"x'; touch $MARK; '\",\"server\":\"$(touch $MARK)\"}"},
      {nullptr,
       nullptr,
       "`touch $MARK`",
       "a b && touch $MARK",
       {"http" + reload},
       "{\"profile\":\"`touch $MARK`\",\"server\":\"a b && touch $MARK\"}"},
      {nullptr,
       nullptr,
       "a\"b\\c",
       "l1\nl2",
       {"http" + reload},
       "{\"profile\":\"a\\\"b\\\\c\",\"server\":\"l1\\nl2\"}"},
      {nullptr,
       nullptr,
       "\",\"server\":\"evil",
       "'",
       {"http" + reload},
       "{\"profile\":\"\\\",\\\"server\\\":\\\"evil\",\"server\":\"'\"}"},
      {"http'; touch $MARK; '",
       "1$(touch $MARK)",
       "",
       "",
       {"http'; touch $MARK; '://localhost:1$(touch $MARK)/tuvo/reload"},
       "{\"profile\":\"\",\"server\":\"\"}"},
      {"-o$MARK", "5888", "", "", {"--url", "-o$MARK" + reload}, "{\"profile\":\"\",\"server\":\"\"}"},
      {"https", "8443", "p", "s", {"https://localhost:8443/tuvo/reload"}, "{\"profile\":\"p\",\"server\":\"s\"}"},
  };
  ReloadAutoConfirm = true;
  for (const Case& c : cases) {
    EnvGuard scoped;
    scoped.Set("TUVO_BASE", "/data/tuvo");
    if (c.protocol) scoped.Set("TUVO_PROTOCOL", c.protocol);
    if (c.port) scoped.Set("TUVO_PORT", c.port);
    ReloadProfileName = c.profile;
    ReloadServerName = c.server;
    auto generator = build(Record("reload", {"TUVO_BASE"}));
    ASSERT_TRUE(generator.ok());
    const std::string text = (*generator)("sdw1");
    // The certificate paths are given to the shell alone, after the text is built, so the text
    // must expand them when it runs. They are set in the plain http cases too, which shows that
    // only https adds them to the call.
    std::vector<std::string> environment = shellEnvironment(tmp / "bin:/usr/bin:/bin");
    environment.insert(environment.end(), {"TUVO_SSL_CACERT=/etc/tuvo/ca.pem", "TUVO_SSL_CERT=/etc/tuvo/client.pem",
                                           "TUVO_SSL_KEY=/etc/tuvo/client.key"});
    fs::remove_all(rec);
    fs::create_directories(rec);
    ASSERT_EQ(RunBash(text, environment, tmp.Path(), tmp / "out", tmp / "err"), 0)
        << text << ": " << ReadFile(tmp / "err");
    EXPECT_FALSE(fs::exists(mark)) << text;
    Words expected;
    if (std::string(c.protocol ? c.protocol : "") == "https") {
      expected = {"--cacert", "/etc/tuvo/ca.pem", "--cert", "/etc/tuvo/client.pem", "--key", "/etc/tuvo/client.key"};
    }
    expected.insert(expected.end(), {"--silent", "--fail", "--show-error", "--request", "POST"});
    expected.insert(expected.end(), c.url.begin(), c.url.end());
    expected.insert(expected.end(), {"--header", "Content-Type: application/json", "--data", c.body});
    EXPECT_EQ(ReadWords(rec + "/argv"), expected) << text;
  }
}

}  // namespace
}  // namespace cmd
