#include "support/run_tuvo.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/spawn_child.h"

extern char** environ;

namespace testsupport {

namespace {

// Mounts the private /etc over the real one as a whole directory (a mount
// on /etc/passwd itself would be undone by anything that replaces the
// machine's file by rename, useradd and the like), with the machine's own
// /etc read-only under $1 for its links; checks that the home is $2; then
// runs the program. $0 is the private /etc, the words after $2 the program
// and its words.
constexpr const char* mountThenRun =
    "ip link set lo up 2>/dev/null\n"
    "mount --rbind /etc \"$1\" && mount -o remount,bind,ro \"$1\" && mount --bind \"$0\" /etc || exit 125\n"
    "home=$(getent passwd \"$(id -u)\" | cut -d: -f6)\n"
    "if [ \"$home\" != \"$2\" ]; then\n"
    "  echo \"private home: the home here is $home, not $2; refusing to run $3\" >&2\n"
    "  exit 125\n"
    "fi\n"
    "shift 2\n"
    "exec \"$@\"\n";

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe2");
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  void closeRead() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void closeWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& [key, value] : overrides) replaced = replaced || key == name;
    if (!replaced) env.push_back(text);
  }
  // A later override of the same name wins.
  for (std::size_t i = 0; i < overrides.size(); ++i) {
    bool overridden = false;
    for (std::size_t later = i + 1; later < overrides.size(); ++later) {
      overridden = overridden || overrides[later].first == overrides[i].first;
    }
    if (!overridden) env.push_back(overrides[i].first + "=" + overrides[i].second);
  }
  return env;
}

// Starts argv, feeds it the input (or /dev/null) and reads both of its
// outputs at the same time until it has ended.
RunResult spawnAndCollect(std::vector<std::string> argv, std::vector<std::string> env,
                          const std::optional<std::string>& input) {
  // A program that exits before reading its input must not kill us.
  ::signal(SIGPIPE, SIG_IGN);

  Pipe out;
  Pipe err;
  std::optional<Pipe> in;
  if (input) in.emplace();

  ChildSetup setup;
  setup.argv = std::move(argv);
  setup.env = std::move(env);
  if (in) setup.input = ChildStream::Descriptor(in->read);
  setup.output = ChildStream::Descriptor(out.write);
  setup.error = ChildStream::Descriptor(err.write);
  const auto pid = SpawnChild(setup);
  if (!pid) {
    errno = pid.error().Errnum();
    fail("posix_spawnp " + setup.argv[0]);
  }
  out.closeWrite();
  err.closeWrite();

  std::size_t written = 0;
  if (in) {
    in->closeRead();
    ::fcntl(in->write, F_SETFL, O_NONBLOCK);
    if (input->empty()) in->closeWrite();
  }

  RunResult result;
  for (;;) {
    std::vector<pollfd> watched;
    if (out.read >= 0) watched.push_back({out.read, POLLIN, 0});
    if (err.read >= 0) watched.push_back({err.read, POLLIN, 0});
    if (in && in->write >= 0) watched.push_back({in->write, POLLOUT, 0});
    if (watched.empty()) break;
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      fail("poll");
    }
    for (const pollfd& ready : watched) {
      if (ready.revents == 0) continue;
      if (in && ready.fd == in->write) {
        const ssize_t n = ::write(in->write, input->data() + written, input->size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        if ((n < 0 && errno != EAGAIN) || written == input->size()) in->closeWrite();
        continue;
      }
      char buffer[4096];
      const ssize_t n = ::read(ready.fd, buffer, sizeof buffer);
      if (n > 0) {
        (ready.fd == out.read ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        (ready.fd == out.read ? out : err).closeRead();
      }
    }
  }

  const auto status = WaitForChild(*pid);
  if (!status) {
    errno = status.error().Errnum();
    fail("waitpid");
  }
  result.status = WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
  return result;
}

// The user database with the current user's home directory replaced.
std::string passwdWithHome(const std::string& home) {
  std::ifstream real("/etc/passwd");
  const std::string uid = std::to_string(::getuid());
  std::string line;
  std::string copy;
  while (std::getline(real, line)) {
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, ':');) fields.push_back(field);
    if (fields.size() >= 7 && fields[2] == uid) {
      fields[5] = home;
      line.clear();
      for (std::size_t i = 0; i < fields.size(); ++i) line += (i == 0 ? "" : ":") + fields[i];
    }
    copy += line + "\n";
  }
  return copy;
}

// Fills etc, a new directory, with a link for every entry of the machine's
// /etc but passwd: a symbolic link copied as it is, anything else a link to
// the same name under machineEtc, where the namespace shows the real one.
void linkMachineEtc(const std::filesystem::path& etc, const std::filesystem::path& machineEtc) {
  namespace fs = std::filesystem;
  for (const fs::directory_entry& entry : fs::directory_iterator("/etc")) {
    const fs::path name = entry.path().filename();
    if (name == "passwd") continue;
    if (entry.is_symlink()) {
      fs::copy_symlink(entry.path(), etc / name);
    } else {
      fs::create_symlink(machineEtc / name, etc / name);
    }
  }
}

}  // namespace

std::optional<std::string> PrivateHomeUnavailable() {
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    if (::geteuid() != 0) return "a private /etc/passwd needs root";
    try {
      RunResult probe = spawnAndCollect({"unshare", "--mount", "--net", "--propagation", "private", "true"},
                                        environmentWith({}), std::nullopt);
      if (probe.status != 0) return "no private mount namespace: " + probe.err;
    } catch (const std::exception& error) {
      return std::string("no unshare: ") + error.what();
    }
    return std::nullopt;
  }();
  return reason;
}

PrivateHome::PrivateHome() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tuvo-home-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
  base_ = pattern;
  home_ = base_ + "/home";
  etc_ = base_ + "/etc";
  machineEtc_ = base_ + "/machine-etc";
  for (const std::string& dir : {home_, etc_, machineEtc_}) std::filesystem::create_directory(dir);
  linkMachineEtc(etc_, machineEtc_);
  std::ofstream(etc_ + "/passwd") << passwdWithHome(home_);
  std::filesystem::permissions(etc_, std::filesystem::perms(0755));
}

PrivateHome::~PrivateHome() {
  std::error_code ignored;
  std::filesystem::remove_all(base_, ignored);
}

std::string PrivateHome::TodaysLogFile() const {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char date[16];
  std::strftime(date, sizeof date, "%Y%m%d", &local);
  return LogDirectory() + "/tuvo_cli_" + date + ".log";
}

RunResult PrivateHome::Run(const std::vector<std::string>& argv, const RunOptions& options) const {
  std::vector<std::string> command = {"unshare", "--mount",    "--net", "--propagation", "private", "--", "/bin/sh",
                                      "-c",      mountThenRun, etc_,    machineEtc_,     home_};
  command.insert(command.end(), argv.begin(), argv.end());
  auto overrides = options.env;
  overrides.insert(overrides.begin(), {"HOME", home_});
  return spawnAndCollect(command, environmentWith(overrides), options.input);
}

RunResult PrivateHome::Tuvo(const std::vector<std::string>& args, const RunOptions& options) const {
  std::vector<std::string> argv = {TUVO_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, options);
}

}  // namespace testsupport
