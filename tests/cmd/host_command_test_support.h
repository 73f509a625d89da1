// Helpers for the front end's tests: environment and flag guards, standard
// input and output redirection, temporary folders and real bash runs.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cmd/catalogue.h"
#include "support/temp_dir.h"

namespace cmd::testing {

// Every variable the builder reads; all are unset while a guard lives and
// restored when it ends.
class EnvGuard {
 public:
  EnvGuard() {
    for (const char* name : {"HXHOME", "TUVO_HOME", "TUVO_BASE", "TUVO_CONF", "JAVA_HOME",
                             "TUVO_PROTOCOL", "TUVO_PORT"}) {
      const char* value = std::getenv(name);
      saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
      ::unsetenv(name);
    }
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  void Set(const std::string& name, const std::string& value) {
    if (!saved_.count(name)) throw std::logic_error("EnvGuard does not guard " + name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// The flag values at their defaults while a guard lives.
class FlagGuard {
 public:
  FlagGuard() { reset(); }
  ~FlagGuard() { reset(); }
  FlagGuard(const FlagGuard&) = delete;
  FlagGuard& operator=(const FlagGuard&) = delete;

 private:
  static void reset() {
    DeleteOnSync = false;
    ReloadProfileName.clear();
    ReloadServerName.clear();
    ReloadAutoConfirm = false;
  }
};

// std::cin reads the given text while a feed lives.
class StdinFeed {
 public:
  explicit StdinFeed(const std::string& text) : buffer_(text), saved_(std::cin.rdbuf(&buffer_)) {}
  ~StdinFeed() {
    std::cin.rdbuf(saved_);
    std::cin.clear();
  }
  StdinFeed(const StdinFeed&) = delete;
  StdinFeed& operator=(const StdinFeed&) = delete;

 private:
  std::stringbuf buffer_;
  std::streambuf* saved_;
};

// Everything written to file descriptor 1 while a capture runs.
class StdoutCapture {
 public:
  StdoutCapture() : file_(std::tmpfile()), saved_(::dup(STDOUT_FILENO)) {
    std::cout.flush();
    ::dup2(::fileno(file_), STDOUT_FILENO);
  }
  ~StdoutCapture() {
    Restore();
    std::fclose(file_);
  }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // Ends the capture and returns what was written.
  std::string Text() {
    Restore();
    std::string text;
    std::rewind(file_);
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0) text.append(chunk, n);
    return text;
  }

 private:
  void Restore() {
    if (saved_ < 0) return;
    std::cout.flush();
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_;
};

// A fresh folder, removed with its contents at the end.
using TempDir = tuvo_test::TempDir;

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteScript(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  WriteFile(path, text);
  ::chmod(path.c_str(), 0755);
}

// The words of a file written by printf '%s\0'.
inline std::vector<std::string> ReadWords(const std::string& path) {
  std::vector<std::string> words;
  std::string text = ReadFile(path);
  std::string::size_type start = 0;
  for (std::string::size_type end; (end = text.find('\0', start)) != std::string::npos;
       start = end + 1) {
    words.push_back(text.substr(start, end - start));
  }
  return words;
}

// Runs `bash -c text` in `cwd` with exactly the environment `env` (NAME=value
// entries), standard input from /dev/null and standard output and error to
// the given files; returns the exit status, or -1 when it did not exit.
inline int RunBash(const std::string& text, const std::vector<std::string>& env,
                   const std::string& cwd, const std::string& stdoutPath,
                   const std::string& stderrPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> argv = {const_cast<char*>("/bin/bash"), const_cast<char*>("-c"),
                             const_cast<char*>(text.c_str()), nullptr};
  std::vector<char*> envp;
  for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, "/bin/bash", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start bash");
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline command Record(const std::string& name, std::vector<envVar> envVars) {
  command record;
  record.name = name;
  record.whereToRun = name == "sync" ? 0x0d : 0x0b;
  record.envVars = std::move(envVars);
  return record;
}

}  // namespace cmd::testing
