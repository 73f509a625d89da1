// Times the start of two programs side by side: runs each one N times, in
// turns (the order swapped every round, so that neither always runs on the
// caches the other warmed), standard input and output on /dev/null, and
// prints each one's median and mean wall time, its mean CPU time (user and
// system, of the child itself) and the ratios of the second to the first.
//
// Usage: start_timer RUNS -- FLOOR [ARGS...] -- PROGRAM [ARGS...]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <fmt/format.h>

extern char** environ;

namespace {

struct Program {
  std::vector<std::string> argv;
  std::vector<double> wallMs;
  double cpuMsTotal = 0;
};

double microsecondsOf(const timeval& time) {
  return static_cast<double>(time.tv_sec) * 1e6 + static_cast<double>(time.tv_usec);
}

// One run; false when it could not start or did not end with status 0.
bool runOnce(Program& program) {
  std::vector<char*> argv;
  for (std::string& word : program.argv) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int error = ::posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (error != 0) {
    fmt::print(stderr, "start_timer: cannot start {}: {}\n", program.argv[0], std::strerror(error));
    return false;
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return false;
  }
  const auto end = std::chrono::steady_clock::now();
  program.wallMs.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  program.cpuMsTotal += (microsecondsOf(usage.ru_utime) + microsecondsOf(usage.ru_stime)) / 1000.0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fmt::print(stderr, "start_timer: {} ended with status {:#x}\n", program.argv[0], status);
    return false;
  }
  return true;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double mean(const std::vector<double>& values) {
  double sum = 0;
  for (double value : values) sum += value;
  return sum / static_cast<double>(values.size());
}

int usage() {
  std::fputs("usage: start_timer RUNS -- FLOOR [ARGS...] -- PROGRAM [ARGS...]\n", stderr);
  return 2;
}

// Runs both programs in turns and prints their times and ratios.
int run(int argc, char** argv) {
  if (argc < 5 || std::strcmp(argv[2], "--") != 0) return usage();
  const int runs = std::atoi(argv[1]);
  if (runs <= 0) return usage();
  Program programs[2];
  int which = 0;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0 && which == 0) {
      which = 1;
    } else {
      programs[which].argv.push_back(argv[i]);
    }
  }
  if (programs[0].argv.empty() || programs[1].argv.empty()) return usage();

  // One run each first, so that both start from a warm page cache.
  for (Program& program : programs) {
    if (!runOnce(program)) return 1;
    program.wallMs.clear();
    program.cpuMsTotal = 0;
  }
  for (int round = 0; round < runs; ++round) {
    const int first = round % 2;
    if (!runOnce(programs[first]) || !runOnce(programs[1 - first])) return 1;
  }

  for (const Program& program : programs) {
    std::string command;
    for (const std::string& word : program.argv) command += (command.empty() ? "" : " ") + word;
    fmt::print("{:<48} median {:6.3f} ms  mean {:6.3f} ms  cpu {:6.3f} ms  ({} runs)\n", command,
               median(program.wallMs), mean(program.wallMs), program.cpuMsTotal / runs, runs);
  }
  fmt::print("ratio (second / first): median wall {:.2f}, mean wall {:.2f}, mean cpu {:.2f}\n",
             median(programs[1].wallMs) / median(programs[0].wallMs),
             mean(programs[1].wallMs) / mean(programs[0].wallMs), programs[1].cpuMsTotal / programs[0].cpuMsTotal);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& failure) {
    std::fputs("start_timer: ", stderr);
    std::fputs(failure.what(), stderr);
    std::fputs("\n", stderr);
    return 1;
  }
}
