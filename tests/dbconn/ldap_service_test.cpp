// A service whose settings libpq looks up in LDAP: a private slapd, with a
// configuration and a directory of its own in a temporary folder, listens
// on the loopback address of a network namespace of its own; the test
// connects from inside that namespace to the shared server's socket, as
// the user that the LDAP entry names.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "dbconn/dbconn.h"
#include "support/fake_system.h"
#include "support/files.h"
#include "support/postgres_server.h"
#include "support/process_variables.h"
#include "support/spawn_child.h"
#include "support/temp_dir.h"

namespace {

using testsupport::PostgresServer;

constexpr const char* LdapUser = "hx_ldap_user";
constexpr const char* LdapAddress = "ldap://127.0.0.1:3890";

struct CurrentUser {
  std::string Name;
};

}  // namespace

template <>
struct dbconn::RowBinding<CurrentUser> {
  static constexpr std::array Fields = {Field<CurrentUser>{"Name", &CurrentUser::Name}};
};

namespace {

std::string message(const operating::Status& status) { return status.ok() ? "<none>" : status.error().Message(); }

operating::Result<pid_t> start(const std::vector<std::string>& argv, const std::string& log) {
  testsupport::ChildSetup setup;
  setup.argv = argv;
  // Neither slapd nor the LDAP tools read this machine's LDAP settings.
  setup.env = std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LDAPNOINIT=1"};
  setup.output = testsupport::ChildStream::File(log, O_WRONLY | O_CREAT | O_APPEND);
  setup.error = testsupport::ChildStream::Descriptor(STDOUT_FILENO);
  return testsupport::SpawnChild(setup);
}

bool runs(const std::vector<std::string>& argv, const std::string& log) {
  auto pid = start(argv, log);
  if (!pid) return false;
  auto status = testsupport::WaitForChild(*pid);
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// slapd in a network namespace of its own, ended by its pid with the
// object.
class PrivateSlapd {
 public:
  // Loads the entries into a directory in dir and starts slapd on it; the
  // error says what failed, with slapd's own words.
  operating::Status Start(const testsupport::TempDir& dir, const std::string& entries) {
    log_ = dir / "slapd.log";
    const std::string config = dir / "slapd.conf";
    ::mkdir((dir / "data").c_str(), 0700);
    testsupport::WriteFile(config, "include /etc/ldap/schema/core.schema\npidfile " + dir / "slapd.pid" +
                                       "\ndatabase ldif\ndirectory " + dir / "data" + "\nsuffix \"dc=test\"\n");
    testsupport::WriteFile(dir / "entries.ldif", entries);
    if (!runs({"slapadd", "-f", config, "-l", dir / "entries.ldif"}, log_)) return failure("slapadd failed");
    // unshare execs the shell, and the shell slapd, so the pid is slapd's.
    auto pid = start({"unshare", "--net", "sh", "-c", "ip link set lo up && exec slapd -d 0 -f \"$1\" -h \"$2\"",
                      "slapd-test", config, std::string(LdapAddress) + "/"},
                     log_);
    if (!pid) return failure("cannot start slapd: " + pid.error().Message());
    pid_ = *pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!runs(
        {"nsenter", "--net=" + Namespace(), "ldapsearch", "-x", "-H", LdapAddress, "-b", "dc=test", "-s", "base", "dn"},
        log_)) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return failure("slapd ended");
      }
      if (std::chrono::steady_clock::now() > deadline) return failure("slapd did not answer");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return operating::Ok();
  }

  ~PrivateSlapd() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    (void)testsupport::WaitForChild(pid_);
  }

  std::string Namespace() const { return "/proc/" + std::to_string(pid_) + "/ns/net"; }

 private:
  operating::Error failure(const std::string& what) const {
    return operating::Error(what + ":\n" + testsupport::ReadFile(log_));
  }

  std::string log_;
  pid_t pid_ = -1;
};

// This thread in another network namespace for the life of the object.
class InNetworkNamespace {
 public:
  explicit InNetworkNamespace(const std::string& path)
      : own_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
    const int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    entered_ = own_ >= 0 && other >= 0 && ::setns(other, CLONE_NEWNET) == 0;
    if (other >= 0) ::close(other);
  }
  ~InNetworkNamespace() {
    if (entered_ && ::setns(own_, CLONE_NEWNET) != 0) std::abort();
    if (own_ >= 0) ::close(own_);
  }
  InNetworkNamespace(const InNetworkNamespace&) = delete;
  InNetworkNamespace& operator=(const InNetworkNamespace&) = delete;
  bool Entered() const { return entered_; }

 private:
  int own_;
  bool entered_ = false;
};

TEST(LdapService, LogsInAsTheUserThatTheDirectoryNames) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  PostgresServer* server = PostgresServer::Shared();
  ASSERT_NE(server, nullptr) << PostgresServer::StartError();
  ASSERT_EQ(
      message(server->Execute(std::string("DROP ROLE IF EXISTS ") + LdapUser + "; CREATE ROLE " + LdapUser + " LOGIN")),
      "<none>");

  testsupport::TempDir dir;
  PrivateSlapd slapd;
  // The server's socket folder: reached by its path from any network.
  ASSERT_EQ(message(slapd.Start(dir,
                                "dn: dc=test\nobjectClass: dcObject\nobjectClass: organization\ndc: test\n"
                                "o: test\n\ndn: cn=hx,dc=test\nobjectClass: device\ncn: hx\n"
                                "description: host=" +
                                    server->Dir() + "\ndescription: port=" + std::to_string(server->Port()) +
                                    "\ndescription: user=" + LdapUser + "\n")),
            "<none>");
  testsupport::WriteFile(dir / "services.conf",
                         std::string("[hx]\n") + LdapAddress + "/dc=test?description?one?(cn=hx)\n");
  testsupport::ProcessVariables variables({"PGSERVICEFILE", "LDAPNOINIT"});
  variables.Set("PGSERVICEFILE", dir / "services.conf");
  variables.Set("LDAPNOINIT", "1");
  // tuvo's own defaults would name this account and TCP on 127.0.0.1.
  testsupport::FakeSystem system({{"PGSERVICE", "hx"}}, "tester", "127.0.0.1");

  InNetworkNamespace inside(slapd.Namespace());
  ASSERT_TRUE(inside.Entered());
  auto conn = dbconn::NewDBConnFromEnvironment("postgres");
  ASSERT_EQ(message(conn->Connect(1)), "<none>");
  CurrentUser user;
  ASSERT_EQ(message(conn->Get(user, "SELECT current_user::text AS name")), "<none>");
  EXPECT_EQ(user.Name, LdapUser);
}

}  // namespace
