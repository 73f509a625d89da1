/*
 * A run's outputs become a JSON document in two stages. HostLinesOf does the work that needs
 * allocation, settling each host's ending, roles, failure reason and signal name, and
 * StreamRunReport then only sends ready texts to a sink. RunReportDocument joins the two stages to
 * fill a string. The host lines point into the run's own command list and the view refers to text
 * held elsewhere, so both sources must stay alive and unmoved until the streaming is over.
 */
#include "cmd/run_report.h"

#include <signal.h>
#include <sys/wait.h>

#include <cstdint>
#include <ctime>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "cluster/subprocess.h"
#include "cmd/host_entry.h"

namespace cmd {

namespace {

constexpr std::int64_t CoordinatorContent = -1;

// A row without a host name gets an entry that never had a command.
bool unaddressed(const cluster::ShellCommand& command) {
  return command.Host.empty() && command.Command.Args().empty();
}

// The first match wins, so the order matters: an entry without a host name is told apart before
// Completed is looked at, and Ending is read only for completed commands. Only a command that
// ended on its own is judged by its Outcome.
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

// As the cluster model sees the host: the first row of content -1 is the
// coordinator and any other the standby; every other content a segment.
void rolesOf(const cluster::Cluster& model, HostLine& line) {
  // A host the model doesn't know keeps all three flags false, which putRoles writes as an empty
  // array.
  auto rows = model.ByHost.find(line.command->Host);
  if (rows == model.ByHost.end()) return;
  // The coordinator is recognised by comparing row pointers, so ByHost and ByContent must refer to
  // the same row objects. Flags add up over the rows: a host with the first row of content -1 and
  // a row of content 0 is both coordinator and segment.
  auto coordinatorRows = model.ByContent.find(CoordinatorContent);
  for (const cluster::SegConfig* row : rows->second) {
    if (row->ContentID != CoordinatorContent) {
      line.segment = true;
    } else if (coordinatorRows != model.ByContent.end() && coordinatorRows->second.front() == row) {
      line.coordinator = true;
    } else {
      line.standby = true;
    }
  }
}

void putRoles(ReportSink& sink, const HostLine& line) {
  if (!line.coordinator && !line.standby && !line.segment) {
    sink.Put("[]");
    return;
  }
  // The separator also opens the array: the first role found is preceded by the bracket, later
  // ones by a comma. With no role at all the bracket would never be written, hence the early
  // return above.
  const char* separator = "[\n";
  const std::pair<bool, const char*> roles[] = {
      {line.coordinator, "coordinator"}, {line.standby, "standby"}, {line.segment, "segment"}};
  for (const auto& [has, name] : roles) {
    if (!has) continue;
    sink.Put(separator);
    sink.Put("        ");
    PutJsonString(sink, name);
    separator = ",\n";
  }
  sink.Put("\n      ]");
}

void putHost(ReportSink& sink, const HostLine& line) {
  const cluster::ShellCommand& command = *line.command;
  sink.Put("    {");
  JsonMembers entry(sink, 6);
  entry.Lossless("host", command.Host);
  putRoles(entry.Key("roles"), line);
  const auto& args = command.Command.Args();
  // Raw writes its text unchanged, so the quotes belong to the value. The emptiness test must come
  // first, since front() on an empty list is undefined.
  entry.Raw("via", args.empty() ? "null" : args.front() == "ssh" ? "\"ssh\"" : "\"local\"");
  entry.Text("ending", line.ending);
  entry.LosslessOrNull("reason", line.reason ? std::optional<std::string_view>(*line.reason) : std::nullopt);
  // At most one of exit_status and signal is filled, since a process either exits or is killed by
  // a signal. Without a wait status both are null, and so is the duration, rather than a
  // misleading zero.
  const std::optional<int>& status = command.WaitStatus;
  if (status && WIFEXITED(*status)) {
    entry.Number("exit_status", WEXITSTATUS(*status));
  } else {
    entry.Raw("exit_status", "null");
  }
  if (status && WIFSIGNALED(*status)) {
    entry.Text("signal", line.signal);
  } else {
    entry.Raw("signal", "null");
  }
  if (status) {
    PutJsonSeconds(entry.Key("duration_seconds"), command.Duration);
  } else {
    entry.Raw("duration_seconds", "null");
  }
  entry.Lossless("stdout", command.Stdout);
  entry.Lossless("stderr", command.Stderr);
  sink.Put("\n    }");
}

// The coordinator's own command runs here; every other host's on that host.
bool isRemote(const ClusterData& data, const cluster::ShellCommand& command) {
  return command.Host != data.Cluster->GetHostForContent(-1);
}

}  // namespace

// A run that stopped before it had a cluster, an output or a command list gives no lines and zero
// counts. Otherwise there is one line per command, in list order, including entries without a host
// name.
HostLines HostLinesOf(const ClusterData& data) {
  HostLines hosts;
  if (data.Cluster == nullptr || !data.Output || data.Output->Commands == nullptr) return hosts;
  const cluster::RemoteOutput& output = *data.Output;
  hosts.lines.reserve(output.Commands->size());
  for (const cluster::ShellCommand& command : *output.Commands) {
    HostLine line;
    line.command = &command;
    line.ending = endingOf(command);
    rolesOf(*data.Cluster, line);
    if (!command.Outcome) {
      // The first line of the host's entry on the screen, when it is not
      // the host's own output.
      std::optional<std::string> note = CutShortNote(command, output.Interrupted, isRemote(data, command));
      // A missing note and an empty one both fall back to the command's own error message.
      line.reason = note && !note->empty() ? *note : command.Outcome.error().Message();
    }
    if (command.WaitStatus && WIFSIGNALED(*command.WaitStatus)) {
      // The name is stored as a string now, so that streaming needs only to refer to it.
      line.signal = cluster::SignalName(WTERMSIG(*command.WaitStatus));
    }
    hosts.lines.push_back(std::move(line));
  }
  hosts.failed = output.NumErrors;
  hosts.cutShort = output.NumCutShort;
  return hosts;
}

// Without hosts, the counts are all zero and the list is empty, but every key is still written, so
// readers find the same top-level fields in each report.
void StreamRunReport(ReportSink& sink, const RunView& run) {
  sink.Put('{');
  JsonMembers report(sink, 2);
  report.Number("report_version", RunReportVersion);
  report.Text("command", run.command);
  report.Text("started_at", run.startedAt);
  PutJsonSeconds(report.Key("duration_seconds"), run.duration);
  if (run.exitStatus) {
    report.Number("exit_status", *run.exitStatus);
  } else {
    report.Raw("exit_status", "null");
  }
  if (run.signal.empty()) {
    report.Raw("signal", "null");
  } else {
    report.Text("signal", run.signal);
  }
  report.LosslessOrNull("error", run.error);
  report.Raw("time_limit_seconds", run.timeLimit);
  report.Raw("fanout", run.fanout);
  report.LosslessOrNull("log_error", run.logError);

  const std::size_t count = run.hosts != nullptr ? run.hosts->lines.size() : 0;
  const std::int64_t failed = run.hosts != nullptr ? run.hosts->failed : 0;
  const auto hosts = static_cast<std::int64_t>(count);
  // Key hands back the sink for the value, which must be written whole, closing brace included,
  // before the report's next key.
  report.Key("counts").Put('{');
  JsonMembers counts(sink, 4);
  counts.Number("hosts", hosts);
  // With 5 hosts and 2 failed this gives 3 succeeded. The cut-short count is reported beside these
  // and isn't subtracted.
  counts.Number("succeeded", hosts - failed);
  counts.Number("failed", failed);
  counts.Number("cut_short", run.hosts != nullptr ? run.hosts->cutShort : 0);
  sink.Put("\n  }");
  ReportSink& list = report.Key("hosts");
  if (count == 0) {
    list.Put("[]");
  } else {
    list.Put("[\n");
    for (std::size_t i = 0; i < count; i++) {
      if (i > 0) list.Put(",\n");
      putHost(list, run.hosts->lines[i]);
    }
    list.Put("\n  ]");
  }
  sink.Put("\n}\n");
  sink.Flush();
}

std::string TimeLimitValue(const cluster::RunOptions& options) {
  // Zero and negative limits both mean no limit.
  if (options.TimeLimitSeconds <= 0) return "null";
  return nlohmann::json(options.TimeLimitSeconds).dump();
}

std::string FanoutValue(const cluster::RunOptions& options) {
  // A bound too big to hold is no bound at all.
  if (options.Fanout == 0 || options.Fanout == SIZE_MAX) return "null";
  return std::to_string(options.Fanout);
}

// The views refer to string literals, so they stay valid for the whole program. The empty one
// makes StreamRunReport write null for the signal.
std::string_view InterruptName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGQUIT:
      return "SIGQUIT";
    default:
      return "";
  }
}

std::string Rfc3339Utc(std::chrono::system_clock::time_point at) {
  const auto sinceEpoch = at.time_since_epoch();
  // Rounding down, not toward zero, keeps the milliseconds between 0 and 999 even before 1970: a
  // quarter second before the epoch becomes second -1 plus 750 ms, where a plain cast would give
  // second 0 and -250 ms.
  const auto wholeSeconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - wholeSeconds).count();
  const std::time_t time = static_cast<std::time_t>(wholeSeconds.count());
  std::tm utc{};
  ::gmtime_r(&time, &utc);
  // The tm fields count years from 1900 and months from 0, so 124 and 4 are written as 2024-05.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
}

std::string RunReportDocument(const RunFacts& facts) {
  // These locals own the text and host lines that the view merely refers to, so they have to live
  // until StreamRunReport returns; passing a temporary string straight into the view would leave
  // it dangling.
  const std::string startedAt = Rfc3339Utc(facts.startedAt);
  const std::string signal = facts.signal != 0 ? cluster::SignalName(facts.signal) : "";
  const std::string timeLimit = facts.options != nullptr ? TimeLimitValue(*facts.options) : "null";
  const std::string fanout = facts.options != nullptr ? FanoutValue(*facts.options) : "null";
  const HostLines hosts = facts.data != nullptr ? HostLinesOf(*facts.data) : HostLines{};
  RunView run;
  run.command = facts.command;
  run.startedAt = startedAt;
  run.duration = facts.duration;
  run.exitStatus = facts.exitStatus;
  run.signal = signal;
  if (facts.error) run.error = *facts.error;
  if (facts.logError) run.logError = *facts.logError;
  run.timeLimit = timeLimit;
  run.fanout = fanout;
  run.hosts = &hosts;
  TextSink sink;
  StreamRunReport(sink, run);
  return sink.text;
}

}  // namespace cmd
