#include "cmd/run_report.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "cluster/subprocess.h"
#include "cmd/host_entry.h"
#include "cmd/lossless_text.h"

namespace cmd {

void ReportSink::Put(std::string_view text) {
  while (!text.empty()) {
    if (used_ == Capacity) Flush();
    const std::size_t room = std::min(Capacity - used_, text.size());
    std::memcpy(buffer_ + used_, text.data(), room);
    used_ += room;
    text.remove_prefix(room);
  }
}

void ReportSink::Put(char c) {
  if (used_ == Capacity) Flush();
  buffer_[used_++] = c;
}

bool ReportSink::Flush() {
  // After a failure the rest is dropped: the writer reports the first one.
  if (!failed_ && used_ > 0 && !emit(buffer_, used_)) failed_ = true;
  used_ = 0;
  return !failed_;
}

bool DescriptorSink::emit(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      errnum_ = errno;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

namespace {

// A text sink, for the whole document in memory.
class TextSink : public ReportSink {
 public:
  std::string text;

 protected:
  bool emit(const char* data, std::size_t size) override {
    text.append(data, size);
    return true;
  }
};

constexpr std::int64_t CoordinatorContent = -1;

void putNumber(ReportSink& sink, std::int64_t value) {
  char digits[24];
  std::size_t at = sizeof digits;
  const bool negative = value < 0;
  auto rest = negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  do {
    digits[--at] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (negative) digits[--at] = '-';
  sink.Put(std::string_view(digits + at, sizeof digits - at));
}

// Seconds to the millisecond, which is all a wall-clock reader needs, in
// the JSON library's shortest form: 2.5, 0.042, 3.0.
void putSeconds(ReportSink& sink, std::chrono::steady_clock::duration duration) {
  const std::int64_t millis = std::chrono::round<std::chrono::milliseconds>(duration).count();
  putNumber(sink, millis / 1000);
  sink.Put('.');
  std::int64_t fraction = millis % 1000;
  int digits = 3;
  while (digits > 1 && fraction % 10 == 0) {
    fraction /= 10;
    digits--;
  }
  char text[3];
  for (int i = digits - 1; i >= 0; i--) {
    text[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  sink.Put(std::string_view(text, static_cast<std::size_t>(digits)));
}

// As the JSON library escapes a string: the quote, the backslash and the
// controls, every other byte as it is.
void putEscaped(ReportSink& sink, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  sink.Put('"');
  for (char c : text) {
    switch (c) {
      case '"':
        sink.Put("\\\"");
        break;
      case '\\':
        sink.Put("\\\\");
        break;
      case '\b':
        sink.Put("\\b");
        break;
      case '\f':
        sink.Put("\\f");
        break;
      case '\n':
        sink.Put("\\n");
        break;
      case '\r':
        sink.Put("\\r");
        break;
      case '\t':
        sink.Put("\\t");
        break;
      default: {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) {
          const char escape[] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xf]};
          sink.Put(std::string_view(escape, sizeof escape));
        } else {
          sink.Put(c);
        }
      }
    }
  }
  sink.Put('"');
}

// The standard base64 alphabet with padding (RFC 4648, section 4).
void putBase64(ReportSink& sink, std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  sink.Put('"');
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 3; k++) {
      group = group << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0U);
    }
    const char quad[] = {alphabet[group >> 18 & 0x3f], alphabet[group >> 12 & 0x3f],
                         n > 1 ? alphabet[group >> 6 & 0x3f] : '=', n > 2 ? alphabet[group & 0x3f] : '='};
    sink.Put(std::string_view(quad, sizeof quad));
  }
  sink.Put('"');
}

// One member: the line's end after the one before, the indent, the key.
class Members {
 public:
  Members(ReportSink& sink, int indent) : sink_(sink), indent_(indent) {}
  ReportSink& Key(std::string_view key, std::string_view suffix = "") {
    sink_.Put(first_ ? "\n" : ",\n");
    first_ = false;
    for (int i = 0; i < indent_; i++) sink_.Put(' ');
    sink_.Put('"');
    sink_.Put(key);
    sink_.Put(suffix);
    sink_.Put("\": ");
    return sink_;
  }
  void Raw(std::string_view key, std::string_view value) { Key(key).Put(value); }
  void Number(std::string_view key, std::int64_t value) { putNumber(Key(key), value); }
  void Text(std::string_view key, std::string_view value) { putEscaped(Key(key), value); }
  // A text and its base64 sibling: valid UTF-8 as a string, anything else
  // as base64, the other one null.
  void Lossless(std::string_view key, std::string_view bytes) {
    const bool text = IsValidUtf8(bytes);
    if (text) {
      Text(key, bytes);
    } else {
      Raw(key, "null");
    }
    ReportSink& sibling = Key(key, "_base64");
    if (text) {
      sibling.Put("null");
    } else {
      putBase64(sibling, bytes);
    }
  }

 private:
  ReportSink& sink_;
  int indent_;
  bool first_ = true;
};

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

// As the cluster model sees the host: the first row of content -1 is the
// coordinator and any other the standby; every other content a segment.
void rolesOf(const cluster::Cluster& model, HostLine& line) {
  auto rows = model.ByHost.find(line.command->Host);
  if (rows == model.ByHost.end()) return;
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
  const char* separator = "[\n";
  const std::pair<bool, const char*> roles[] = {
      {line.coordinator, "coordinator"}, {line.standby, "standby"}, {line.segment, "segment"}};
  for (const auto& [has, name] : roles) {
    if (!has) continue;
    sink.Put(separator);
    sink.Put("        ");
    putEscaped(sink, name);
    separator = ",\n";
  }
  sink.Put("\n      ]");
}

void putHost(ReportSink& sink, const HostLine& line) {
  const cluster::ShellCommand& command = *line.command;
  sink.Put("    {");
  Members entry(sink, 6);
  entry.Lossless("host", command.Host);
  putRoles(entry.Key("roles"), line);
  const auto& args = command.Command.Args();
  entry.Raw("via", args.empty() ? "null" : args.front() == "ssh" ? "\"ssh\"" : "\"local\"");
  entry.Text("ending", line.ending);
  if (line.reason) {
    entry.Lossless("reason", *line.reason);
  } else {
    entry.Raw("reason", "null");
    entry.Raw("reason_base64", "null");
  }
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
    putSeconds(entry.Key("duration_seconds"), command.Duration);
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
      line.reason = note && !note->empty() ? *note : command.Outcome.error().Message();
    }
    if (command.WaitStatus && WIFSIGNALED(*command.WaitStatus)) {
      line.signal = cluster::SignalName(WTERMSIG(*command.WaitStatus));
    }
    hosts.lines.push_back(std::move(line));
  }
  hosts.failed = output.NumErrors;
  hosts.cutShort = output.NumCutShort;
  return hosts;
}

void StreamRunReport(ReportSink& sink, const RunView& run) {
  sink.Put('{');
  Members report(sink, 2);
  report.Number("report_version", RunReportVersion);
  report.Text("command", run.command);
  report.Text("started_at", run.startedAt);
  putSeconds(report.Key("duration_seconds"), run.duration);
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
  if (run.error) {
    report.Lossless("error", *run.error);
  } else {
    report.Raw("error", "null");
    report.Raw("error_base64", "null");
  }
  report.Raw("time_limit_seconds", run.timeLimit);
  report.Raw("fanout", run.fanout);

  const std::size_t count = run.hosts != nullptr ? run.hosts->lines.size() : 0;
  const std::int64_t failed = run.hosts != nullptr ? run.hosts->failed : 0;
  const auto hosts = static_cast<std::int64_t>(count);
  report.Key("counts").Put('{');
  Members counts(sink, 4);
  counts.Number("hosts", hosts);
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
  if (options.TimeLimitSeconds <= 0) return "null";
  return nlohmann::json(options.TimeLimitSeconds).dump();
}

std::string FanoutValue(const cluster::RunOptions& options) {
  // A bound too big to hold is no bound at all.
  if (options.Fanout == 0 || options.Fanout == SIZE_MAX) return "null";
  return std::to_string(options.Fanout);
}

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
  const auto wholeSeconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - wholeSeconds).count();
  const std::time_t time = static_cast<std::time_t>(wholeSeconds.count());
  std::tm utc{};
  ::gmtime_r(&time, &utc);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                     utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
}

std::string RunReportDocument(const RunFacts& facts) {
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
  run.timeLimit = timeLimit;
  run.fanout = fanout;
  run.hosts = &hosts;
  TextSink sink;
  StreamRunReport(sink, run);
  return sink.text;
}

}  // namespace cmd
