#include "cmd/run_report.h"

#include <sys/wait.h>

#include <ctime>
#include <nlohmann/json.hpp>
#include <vector>

#include <fmt/format.h>

#include "cluster/subprocess.h"
#include "cmd/lossless_text.h"

namespace cmd {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::int64_t CoordinatorContent = -1;

// Seconds to the millisecond, which is all a wall-clock reader needs;
// rounded in whole numbers, so the program needs no maths library.
double seconds(std::chrono::steady_clock::duration duration) {
  return static_cast<double>(std::chrono::round<std::chrono::milliseconds>(duration).count()) / 1000;
}

Json timeLimit(const cluster::RunOptions* options) {
  if (options == nullptr || options->TimeLimitSeconds <= 0) return nullptr;
  return options->TimeLimitSeconds;
}

Json fanOut(const cluster::RunOptions* options) {
  if (options == nullptr) return nullptr;
  if (options->Fanout == 0) return nullptr;
  return options->Fanout;
}

// As the cluster model sees the host: the first row of content -1 is the
// coordinator and any other the standby; every other content a segment.
Json rolesOf(const cluster::Cluster& model, const std::string& host) {
  bool coordinator = false;
  bool standby = false;
  bool segment = false;
  auto rows = model.ByHost.find(host);
  if (rows != model.ByHost.end()) {
    auto coordinatorRows = model.ByContent.find(CoordinatorContent);
    for (const cluster::SegConfig* row : rows->second) {
      if (row->ContentID != CoordinatorContent) {
        segment = true;
      } else if (coordinatorRows != model.ByContent.end() && coordinatorRows->second.front() == row) {
        coordinator = true;
      } else {
        standby = true;
      }
    }
  }
  Json roles = Json::array();
  if (coordinator) roles.push_back("coordinator");
  if (standby) roles.push_back("standby");
  if (segment) roles.push_back("segment");
  return roles;
}

// A row without a host name gets an entry that never had a command.
bool unaddressed(const cluster::ShellCommand& command) {
  return command.Host.empty() && command.Command.Args().empty();
}

const char* endingOf(const cluster::ShellCommand& command) {
  if (unaddressed(command)) return "no_host_name";
  if (!command.Completed) return "not_started";
  switch (command.Ending) {
    case cluster::RunEnding::NotStarted:
      return "not_started";
    case cluster::RunEnding::TimedOut:
      return "timed_out";
    case cluster::RunEnding::Interrupted:
      return "interrupted";
    case cluster::RunEnding::Own:
      break;
  }
  return command.Outcome ? "succeeded" : "failed";
}

Json viaOf(const cluster::ShellCommand& command) {
  const auto& args = command.Command.Args();
  if (args.empty()) return nullptr;
  return args.front() == "ssh" ? "ssh" : "local";
}

Json hostEntry(const cluster::Cluster& model, const cluster::ShellCommand& command) {
  Json entry = Json::object();
  PutLossless(entry, "host", command.Host);
  entry["roles"] = rolesOf(model, command.Host);
  entry["via"] = viaOf(command);
  entry["ending"] = endingOf(command);
  if (command.Outcome) {
    entry["reason"] = nullptr;
    entry["reason_base64"] = nullptr;
  } else {
    PutLossless(entry, "reason", command.Outcome.error().Message());
  }
  entry["exit_status"] = nullptr;
  entry["signal"] = nullptr;
  entry["duration_seconds"] = nullptr;
  if (command.WaitStatus) {
    const int status = *command.WaitStatus;
    if (WIFEXITED(status)) entry["exit_status"] = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) entry["signal"] = cluster::SignalName(WTERMSIG(status));
    entry["duration_seconds"] = seconds(command.Duration);
  }
  PutLossless(entry, "stdout", command.Stdout);
  PutLossless(entry, "stderr", command.Stderr);
  return entry;
}

}  // namespace

std::string Rfc3339Utc(std::chrono::system_clock::time_point at) {
  const auto sinceEpoch = at.time_since_epoch();
  const auto wholeSeconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - wholeSeconds).count();
  const std::time_t time = static_cast<std::time_t>(wholeSeconds.count());
  std::tm utc{};
  ::gmtime_r(&time, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
}

std::string RunReportDocument(const RunFacts& facts) {
  Json report = Json::object();
  report["report_version"] = RunReportVersion;
  report["command"] = facts.command;
  report["started_at"] = Rfc3339Utc(facts.startedAt);
  report["duration_seconds"] = seconds(facts.duration);
  report["exit_status"] = facts.exitStatus ? Json(*facts.exitStatus) : Json(nullptr);
  report["signal"] = facts.signal != 0 ? Json(cluster::SignalName(facts.signal)) : Json(nullptr);
  if (facts.error) {
    PutLossless(report, "error", *facts.error);
  } else {
    report["error"] = nullptr;
    report["error_base64"] = nullptr;
  }
  report["time_limit_seconds"] = timeLimit(facts.options);
  report["fanout"] = fanOut(facts.options);

  Json hosts = Json::array();
  std::int64_t failed = 0;
  std::int64_t cutShort = 0;
  const ClusterData* data = facts.data;
  if (data != nullptr && data->Cluster != nullptr && data->Output && data->Output->Commands != nullptr) {
    for (const cluster::ShellCommand& command : *data->Output->Commands) {
      hosts.push_back(hostEntry(*data->Cluster, command));
    }
    failed = data->Output->NumErrors;
    cutShort = data->Output->NumCutShort;
  }
  const auto count = static_cast<std::int64_t>(hosts.size());
  report["counts"] = Json{{"hosts", count}, {"succeeded", count - failed}, {"failed", failed}, {"cut_short", cutShort}};
  report["hosts"] = std::move(hosts);
  // Every text went in checked, so nothing is replaced; the handler only
  // keeps the dump from ever throwing.
  return report.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace cmd
