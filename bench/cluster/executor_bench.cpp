// Runs n local commands, each writing a line to both streams, through the
// executor and, beside it in the same process, through `xargs -P0` doing
// the same commands. Reports the executor's wall time (the benchmark's
// time), xargs's time, their ratio, the bytes captured and the peak memory
// of this process, and the executor's own CPU time (this thread's, so
// neither its children's nor the terminal reader's). The second argument sets what the executor watches
// besides: 0 nothing, 1 a time limit (never reached), 2 the status line
// drawn to a pseudo-terminal from the start (read by a thread of its own,
// started for these variants only), 3 both.
//
// Quick run: executor_bench --benchmark_filter='/10/'
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "cluster/executor.h"
#include "cluster/prepared_command.h"
#include "cluster/subprocess.h"
#include "cluster/subprocess_set.h"
#include "cmd/status_line_listener.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string scriptFor(std::size_t i) {
  return "echo out " + std::to_string(i) + "; echo err " + std::to_string(i) + " >&2";
}

// What every command writes, summed over both streams.
std::size_t expectedBytes(std::size_t n) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < n; ++i) total += 2 * (4 + std::to_string(i).size() + 1);
  return total;
}

cluster::CommandList makeList(std::size_t n) {
  auto list = std::make_shared<std::vector<cluster::ShellCommand>>();
  list->reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    list->push_back(cluster::NewShellCommand(cluster::SCOPE_HOSTS, cluster::HostWiseContent, "localhost",
                                             {"bash", "-c", scriptFor(i)}));
  }
  return list;
}

// The same scripts, NUL-separated, for xargs -0 -a.
std::string writeScripts(std::size_t n) {
  char path[] = "/tmp/tuvo-executor-bench-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) return "";
  std::string data;
  for (std::size_t i = 0; i < n; ++i) data += scriptFor(i) + '\0';
  bool written = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  ::close(fd);
  if (!written) {
    ::unlink(path);
    return "";
  }
  return path;
}

// Runs xargs over the scripts, capturing everything it and its children
// write; returns the bytes captured, or -1 when xargs could not be run.
long long runXargs(const std::string& scripts) {
  auto xargs = cluster::LookPath("xargs");
  if (!xargs.ok()) return -1;
  cluster::InterruptWatch watch;
  cluster::SubprocessSet set(watch);
  auto started = set.Add(xargs.value(), {"xargs", "-0", "-P0", "-n1", "-a", scripts, "bash", "-c"},
                         cluster::Subprocess::Streams::Separate, 0);
  if (!started) return -1;
  set.WaitAll();
  std::optional<cluster::FinishedChild> child = set.NextFinished();
  if (!child->Process->ExitStatus()) return -1;
  return static_cast<long long>(child->Process->TakeStdout().size()) +
         static_cast<long long>(child->Process->TakeStderr().size());
}

// The CPU time of the calling thread so far, in seconds.
double threadSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double peakMegabytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

// A pseudo-terminal that swallows what the status line draws on it.
class Terminal {
 public:
  Terminal() {
    ours_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (ours_ < 0 || ::grantpt(ours_) != 0 || ::unlockpt(ours_) != 0) return;
    const char* name = ::ptsname(ours_);
    if (name != nullptr) program_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Read in a thread of its own, as a terminal emulator would.
    if (program_ >= 0)
      reader_ = std::thread([fd = ours_] {
        char buffer[4096];
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
      });
  }
  ~Terminal() {
    if (program_ >= 0) ::close(program_);
    if (reader_.joinable()) reader_.join();
    if (ours_ >= 0) ::close(ours_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;
  int ProgramSide() const { return program_; }

 private:
  int ours_ = -1;
  int program_ = -1;
  std::thread reader_;
};

void BM_ExecuteClusterCommand(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto watched = state.range(1);
  const std::string scripts = writeScripts(n);
  if (scripts.empty()) {
    state.SkipWithError("cannot write the xargs input");
    return;
  }
  // Only the variants that draw get a terminal and its reader thread, so
  // the others run as the program does without one.
  std::optional<Terminal> terminal;
  cluster::RunOptions options;
  std::shared_ptr<cmd::StatusLineListener> progress;
  if ((watched & 1) != 0) options.TimeLimitSeconds = 600;
  if ((watched & 2) != 0) {
    terminal.emplace();
    if (terminal->ProgramSide() < 0) {
      state.SkipWithError("no pseudo-terminal");
      return;
    }
    progress = std::make_shared<cmd::StatusLineListener>(terminal->ProgramSide(), false, std::chrono::milliseconds(0));
  }
  const char* labels[] = {"plain", "time limit", "progress on a pty", "time limit and progress"};
  state.SetLabel(labels[watched & 3]);
  cluster::HXDBExecutor executor(options, progress);
  double xargsSeconds = 0;
  double executorSeconds = 0;
  double ownCpuSeconds = 0;
  std::size_t captured = 0;
  for (auto _ : state) {
    cluster::CommandList list = makeList(n);
    auto start = Clock::now();
    double cpuBefore = threadSeconds();
    cluster::RemoteOutput output = executor.ExecuteClusterCommand(cluster::SCOPE_HOSTS, list);
    ownCpuSeconds += threadSeconds() - cpuBefore;
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    executorSeconds += seconds;

    captured = 0;
    for (const auto& entry : *list) captured += entry.Stdout.size() + entry.Stderr.size();
    if (output.NumErrors != 0 || captured != expectedBytes(n)) {
      state.SkipWithError("the executor lost output or a command failed");
      break;
    }

    start = Clock::now();
    long long xargsBytes = runXargs(scripts);
    xargsSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (xargsBytes != static_cast<long long>(expectedBytes(n))) {
      state.SkipWithError("xargs failed or lost output");
      break;
    }
  }
  ::unlink(scripts.c_str());
  const double iterations = static_cast<double>(state.iterations());
  if (iterations > 0) {
    state.counters["xargs_ms"] = 1000.0 * xargsSeconds / iterations;
    state.counters["own_cpu_ms"] = 1000.0 * ownCpuSeconds / iterations;
    state.counters["ratio_to_xargs"] = xargsSeconds > 0 ? executorSeconds / xargsSeconds : 0;
  }
  state.counters["bytes_captured"] = static_cast<double>(captured);
  state.counters["peak_rss_MB"] = peakMegabytes();
}

BENCHMARK(BM_ExecuteClusterCommand)
    ->ArgsProduct({{10, 100, 1000}, {0, 1, 2, 3}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
