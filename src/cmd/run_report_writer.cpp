#include "cmd/run_report_writer.h"

#include <signal.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <utility>

#include "cluster/subprocess.h"
#include "cmd/fatal_reason.h"
#include "cmd/interrupted.h"
#include "hxlog/fatal_error.h"
#include "hxlog/logger.h"
#include "operating/streams.h"

namespace cmd {

namespace {

// The signals that end this program by default, as the executor watches
// them while the hosts' commands run.
constexpr std::array<int, 4> endingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What the handler shares with the run. One run at a time has a report.
RunReportWriter* active = nullptr;
std::array<struct sigaction, endingSignals.size()> previousActions;
std::array<bool, endingSignals.size()> installed{};
volatile sig_atomic_t handling = 0;
volatile sig_atomic_t firstSignal = 0;
timespec firstAt{};

bool withinASecondOfTheFirst() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const long long elapsed = (now.tv_sec - firstAt.tv_sec) * 1000000000LL + (now.tv_nsec - firstAt.tv_nsec);
  return elapsed < 1000000000LL;
}

void noteFirst(int signal) {
  firstSignal = signal;
  ::clock_gettime(CLOCK_MONOTONIC, &firstAt);
}

// Orders the run's own stores before the stage that lets the handler read
// them: both are on this one thread.
void publish(int& stage, int value) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  stage = value;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

}  // namespace

operating::Result<RunReportWriter> RunReportWriter::FromEnvironment(std::string command) {
  const char* path = std::getenv(ReportVariable);
  return ForPath(std::move(command), path != nullptr ? path : "");
}

operating::Result<RunReportWriter> RunReportWriter::ForPath(std::string command, const std::string& path) {
  if (path.empty()) return RunReportWriter(std::move(command), std::nullopt);
  auto file = RunReportFile::Open(path);
  if (!file) return file.error();
  return RunReportWriter(std::move(command), std::move(file).value());
}

RunReportWriter::RunReportWriter(std::string command, std::optional<RunReportFile> file)
    : command_(std::move(command)),
      file_(std::move(file)),
      startedAt_(std::chrono::system_clock::now()),
      started_(std::chrono::steady_clock::now()),
      startedAtText_(Rfc3339Utc(startedAt_)) {}

void RunReportWriter::Watch(const cluster::RunOptions& options) {
  timeLimit_ = TimeLimitValue(options);
  fanout_ = FanoutValue(options);
  publish(stage_, OptionsKnown);
}

void RunReportWriter::HostsEnded() {
  if (data_ == nullptr || !data_->Output) return;
  hosts_ = HostLinesOf(*data_);
  interrupted_ = data_->Output->Interrupted;
  // The executor took that signal; the same hangup told twice comes on.
  if (interrupted_ != 0) noteFirst(interrupted_);
  publish(stage_, HostsKnown);
}

operating::Status RunReportWriter::Run(const std::function<operating::Status()>& body) {
  if (!file_) return body();
  arm();
  operating::Status result;
  try {
    result = body();
  } catch (const Interrupted& interrupted) {
    (void)write(std::nullopt, interrupted.Signal(), std::nullopt);
    disarm();
    throw;
  } catch (const std::exception& fatal) {
    (void)write(hxlog::FatalExitStatus, 0, FatalReason(fatal));
    disarm();
    throw;
  }
  // Host failures are in the hosts' entries; an error that kept the run
  // from its hosts is the report's own.
  const bool ranHosts = data_ != nullptr && data_->Output.has_value();
  std::optional<std::string> error;
  if (!result.ok() && !ranHosts) error = result.error().Message();
  // Output lost on the way to standard output fails the run (see Execute).
  const bool succeeded = result.ok() && operating::StandardOutputFailure() == 0;
  operating::Status written = write(succeeded ? 0 : 1, 0, std::move(error));
  disarm();
  if (!written.ok() && result.ok()) return written;
  return result;
}

operating::Status RunReportWriter::write(std::optional<int> exitStatus, int signal, std::optional<std::string> error) {
  // From here a signal's report would be this one's, bar its ending.
  if (stage_ < HostsKnown && data_ != nullptr && data_->Output) HostsEnded();
  const std::string signalName = signal != 0 ? cluster::SignalName(signal) : "";
  publish(stage_, Writing);
  RunView run = view(std::chrono::steady_clock::now() - started_);
  run.exitStatus = exitStatus;
  run.signal = signalName;
  if (error) run.error = *error;
  const int errnum = emit(run);
  publish(stage_, Written);
  if (errnum == 0) return operating::Ok();
  operating::Error failure = file_->Failure(errnum);
  hxlog::Error("Error: %s", failure.Message());
  return failure;
}

RunView RunReportWriter::view(std::chrono::steady_clock::duration duration) const {
  RunView run;
  run.command = command_;
  run.startedAt = startedAtText_;
  run.duration = duration;
  if (const std::string_view logError = hxlog::LogWriteFailure(); !logError.empty()) run.logError = logError;
  if (stage_ >= OptionsKnown) {
    run.timeLimit = timeLimit_;
    run.fanout = fanout_;
  }
  if (stage_ >= HostsKnown) run.hosts = &hosts_;
  return run;
}

int RunReportWriter::emit(const RunView& run) {
  const int fd = file_->Start();
  if (fd < 0) return errno;
  DescriptorSink sink(fd);
  StreamRunReport(sink, run);
  if (sink.Errnum() == 0) return file_->Finish();
  file_->Drop();
  return sink.Errnum();
}

void RunReportWriter::writeForSignal(int signal) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  // The run's own interrupt, once the executor took it, is the one named.
  const int named = stage_ >= HostsKnown && interrupted_ != 0 ? interrupted_ : signal;
  // A report already in place stands; one half written into a pipe or a
  // device cannot be taken back.
  if (stage_ == Written || (stage_ == Writing && file_->Direct())) endBySignal(named);
  RunView run = view(std::chrono::steady_clock::now() - started_);
  run.signal = InterruptName(named);
  const int errnum = emit(run);
  if (errnum != 0) file_->SayFailure(errnum);
  endBySignal(named);
}

void RunReportWriter::onSignal(int signal) {
  if (handling != 0 || firstSignal != 0) {
    // The same hangup, told by the shell and by the kernel a moment apart,
    // is one signal.
    if (signal == SIGHUP && firstSignal == SIGHUP && withinASecondOfTheFirst()) return;
  }
  if (handling != 0) {
    // A second signal while the report is written ends the program at once.
    if (active != nullptr) active->file_->Drop();
    endBySignal(signal);
  }
  handling = 1;
  if (firstSignal == 0) noteFirst(signal);
  if (active == nullptr) endBySignal(signal);
  active->writeForSignal(signal);
}

void RunReportWriter::arm() {
  active = this;
  handling = 0;
  firstSignal = 0;
  for (std::size_t i = 0; i < endingSignals.size(); i++) {
    installed[i] = false;
    if (::sigaction(endingSignals[i], nullptr, &previousActions[i]) != 0) continue;
    // Ignored on purpose (nohup, a background job without job control):
    // it stays ignored, as the executor leaves it.
    if (previousActions[i].sa_handler == SIG_IGN && (previousActions[i].sa_flags & SA_SIGINFO) == 0) continue;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // A second signal gets in while the first one's report is written.
    action.sa_flags = SA_RESTART | SA_NODEFER;
    installed[i] = ::sigaction(endingSignals[i], &action, nullptr) == 0;
  }
}

void RunReportWriter::disarm() {
  for (std::size_t i = 0; i < endingSignals.size(); i++) {
    if (installed[i]) ::sigaction(endingSignals[i], &previousActions[i], nullptr);
    installed[i] = false;
  }
  active = nullptr;
}

}  // namespace cmd
