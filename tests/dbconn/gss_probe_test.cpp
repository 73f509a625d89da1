/*
 * Checks when a connection string gets gssencmode='disable' added, which spares libpq a GSS-API
 * attempt that could not find a credential. Each case lays out files in a temporary folder, then
 * puts a system table in place that answers from the case's variables and looks up paths under
 * that folder, and finally calls WithoutFutileGssProbe with chosen user ids. The probe may be
 * turned off only when nothing hints at Kerberos and a TCP host is involved; in the other cases
 * the string must come back unchanged.
 */
#include "dbconn/gss_probe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/system_table_guard.h"
#include "support/temp_dir.h"

namespace {

using testsupport::SystemTableGuard;
using testsupport::TempDir;

// The string tuvo builds for a connection over TCP.
const std::string Tcp = "user='hxadmin' dbname='postgres' krbsrvname='postgres' host='cdw' port=5432 sslmode='prefer'";
// Starts with a space because it is appended directly after the last setting of the string.
const std::string Disabled = " gssencmode='disable'";

// A system table whose environment is the given one and whose file system is
// the private folder root: "/etc/krb5.conf" is root + "/etc/krb5.conf".
class PrivateSystem {
 public:
  // The lambdas hold copies of env and root, so they do not depend on the caller's arguments
  // staying alive.
  PrivateSystem(const std::map<std::string, std::string>& env, const std::string& root) {
    table_->Getenv = [env](const std::string& name) {
      auto found = env.find(name);
      return found == env.end() ? std::string() : found->second;
    };
    // Unlike Getenv, this tells an empty variable from an unset one. The cases with PGGSSENCMODE
    // or KRB5CCNAME set empty rely on it, as they must leave the string alone.
    table_->GetenvIfSet = [env](const std::string& name) -> std::pair<std::string, bool> {
      auto found = env.find(name);
      if (found == env.end()) return {"", false};
      return {found->second, true};
    };
    // The init-capture copies the function being replaced; calling it through table_ inside the
    // lambda would make the lambda call itself without end.
    table_->Lstat = [root, lstat = table_->Lstat](const std::string& path) { return lstat(root + path); };
    table_->Stat = [root, stat = table_->Stat](const std::string& path) { return stat(root + path); };
    table_->Glob = [root, glob = table_->Glob](const std::string& pattern) { return glob(root + pattern); };
  }

 private:
  SystemTableGuard table_;
};

// Makes each path under root: a directory when it ends in "/", a dangling
// symbolic link when it ends in "@", else an empty file.
void makePaths(const TempDir& root, const std::vector<std::string>& paths) {
  // Taken by value, since the trailing marker is cut off below.
  for (std::string path : paths) {
    const bool dir = path.ends_with('/');
    const bool link = path.ends_with('@');
    if (dir || link) path.pop_back();
    std::string parent = root.Path();
    // Creates the missing parents one by one; the search starts at 1 to skip the leading slash.
    // For "/etc/gss/mech.d/" this makes etc and etc/gss, and the last part is made below. The
    // result of mkdir is ignored because an earlier path may already have created the parent.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      parent = root.Path() + path.substr(0, slash);
      ::mkdir(parent.c_str(), 0755);
    }
    const std::string full = root.Path() + path;
    if (dir) {
      ASSERT_EQ(::mkdir(full.c_str(), 0755), 0) << full;
    } else if (link) {
      // The target does not exist, so following the link fails while lstat still finds it. Such a
      // link must count as present.
      ASSERT_EQ(::symlink("/nonexistent/cache", full.c_str()), 0) << full;
    } else {
      std::ofstream(full).put('x');
    }
  }
}

// Any doubt keeps the probe: a variable that is merely set, a configuration file or a cache of
// either user id is enough. With several hosts a single TCP one counts, so host='/a,cdw' gets the
// addition while host='/a,/b' does not.
TEST(WithoutFutileGssProbe, DisablesTheProbeOnlyWhereItCannotFindACredential) {
  struct Case {
    const char* what;
    std::string connString;
    std::map<std::string, std::string> env;
    std::vector<std::string> paths;
    // Passed in rather than taken from the process, so the outcome does not depend on who runs the
    // test. The pair 1000 and 0 shows that the caches of both ids are looked at.
    uid_t uid, euid;
    bool disabled;
  };
  const std::vector<Case> cases = {
      {"nothing of Kerberos at all", Tcp, {}, {}, 1000, 1000, true},
      {"an empty mechanism folder, as the GSS-API package leaves it", Tcp, {}, {"/etc/gss/mech.d/"}, 1000, 1000, true},
      {"another user's cache", Tcp, {}, {"/tmp/krb5cc_1001", "/etc/krb5/user/1001/client.keytab"}, 1000, 1000, true},
      {"unrelated variables", Tcp, {{"PGHOST", "cdw"}, {"KRB5", "x"}, {"PGUSER", "a"}}, {}, 1000, 1000, true},
      // The user's own choices.
      {"gssencmode in the string", Tcp + " gssencmode='prefer'", {}, {}, 1000, 1000, false},
      {"a service in the string", Tcp + " service='hx'", {}, {}, 1000, 1000, false},
      {"PGGSSENCMODE", Tcp, {{"PGGSSENCMODE", "prefer"}}, {}, 1000, 1000, false},
      {"PGGSSENCMODE set empty", Tcp, {{"PGGSSENCMODE", ""}}, {}, 1000, 1000, false},
      {"PGSERVICE", Tcp, {{"PGSERVICE", "hx"}}, {}, 1000, 1000, false},
      {"PGSERVICEFILE", Tcp, {{"PGSERVICEFILE", "/x"}}, {}, 1000, 1000, false},
      // Where Kerberos and the GSS-API are pointed elsewhere.
      {"KRB5CCNAME", Tcp, {{"KRB5CCNAME", "KEYRING:persistent:1000"}}, {}, 1000, 1000, false},
      {"KRB5CCNAME set empty", Tcp, {{"KRB5CCNAME", ""}}, {}, 1000, 1000, false},
      {"KRB5_CONFIG", Tcp, {{"KRB5_CONFIG", "/x/krb5.conf"}}, {}, 1000, 1000, false},
      {"KRB5_CLIENT_KTNAME", Tcp, {{"KRB5_CLIENT_KTNAME", "FILE:/x"}}, {}, 1000, 1000, false},
      {"KRB5_KTNAME", Tcp, {{"KRB5_KTNAME", "FILE:/x"}}, {}, 1000, 1000, false},
      {"KRB5_TRACE", Tcp, {{"KRB5_TRACE", "/dev/stderr"}}, {}, 1000, 1000, false},
      {"GSS_MECH_CONFIG", Tcp, {{"GSS_MECH_CONFIG", "/x"}}, {}, 1000, 1000, false},
      {"GSS_USE_PROXY", Tcp, {{"GSS_USE_PROXY", "yes"}}, {}, 1000, 1000, false},
      // Configuration that could name a KEYRING, KCM or DIR cache, or a mechanism.
      {"/etc/krb5.conf", Tcp, {}, {"/etc/krb5.conf"}, 1000, 1000, false},
      {"/etc/krb5.conf as a dangling link", Tcp, {}, {"/etc/krb5.conf@"}, 1000, 1000, false},
      {"/etc/krb5.conf.d", Tcp, {}, {"/etc/krb5.conf.d/"}, 1000, 1000, false},
      {"/etc/gss/mech", Tcp, {}, {"/etc/gss/mech"}, 1000, 1000, false},
      {"a file in /etc/gss/mech.d", Tcp, {}, {"/etc/gss/mech.d/gssproxy.conf"}, 1000, 1000, false},
      // The compiled-in defaults, for the real and for the effective id.
      {"the default cache", Tcp, {}, {"/tmp/krb5cc_1000"}, 1000, 1000, false},
      {"the default cache as a dangling link", Tcp, {}, {"/tmp/krb5cc_1000@"}, 1000, 1000, false},
      {"the real id's cache", Tcp, {}, {"/tmp/krb5cc_1000"}, 1000, 0, false},
      {"the effective id's cache", Tcp, {}, {"/tmp/krb5cc_0"}, 1000, 0, false},
      {"the client keytab", Tcp, {}, {"/etc/krb5/user/1000/client.keytab"}, 1000, 1000, false},
      // Unix sockets: libpq never probes there, so the string stays as it is.
      {"a socket directory", "host='/var/run/postgresql' port=5432", {}, {}, 1000, 1000, false},
      {"an abstract socket", "host='@hx' port=5432", {}, {}, 1000, 1000, false},
      {"sockets only", "host='/a,/b'", {}, {}, 1000, 1000, false},
      {"no host", "dbname='postgres'", {}, {}, 1000, 1000, false},
      {"a socket, then a TCP host", "host='/a,cdw'", {}, {}, 1000, 1000, true},
      {"a socket with an address", "host='/a' hostaddr='10.0.0.1'", {}, {}, 1000, 1000, true},
      {"a socket with PGHOSTADDR", "host='/a'", {{"PGHOSTADDR", "10.0.0.1"}}, {}, 1000, 1000, true},
      {"a string libpq cannot read", "host='cdw", {}, {}, 1000, 1000, false},
  };
  auto pq = dbconn::LoadLibpq();
  // The loop dereferences the result, so the test has to stop here if libpq could not be loaded.
  ASSERT_TRUE(pq) << pq.error().Message();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case, so that no file of an earlier case counts as a sign of Kerberos.
    TempDir root;
    makePaths(root, c.paths);
    PrivateSystem system(c.env, root.Path());
    // Comparing the whole string also shows that nothing else in it changes, including the one
    // with an unclosed quote, which is passed on as it came.
    EXPECT_EQ(dbconn::WithoutFutileGssProbe(**pq, c.connString, c.uid, c.euid),
              c.disabled ? c.connString + Disabled : c.connString);
  }
}

}  // namespace
