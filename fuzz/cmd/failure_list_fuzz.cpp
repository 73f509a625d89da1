// The failed-host list of the summary, from hostile host output. Input: a
// byte of failure flags, then host, standard output and standard error of
// up to eight host commands, apart by NUL bytes.
//
// Checked: the kept text of an output is its first line, the second after a
// newline when there is one, and "..." when a third piece follows, each
// line longer than an entry shows cut with a note; it holds at most one
// newline and, where nothing is cut, is a prefix of the output. The summary of a run
// lists one entry per failed host, in list order, on standard error and as
// the returned error, and nothing on standard error for a run without
// failures. ssh's notes on a first contact are no part of an entry.
// Grouped, hosts whose entries show the same lines share one entry, named
// in range form, where the first of them stood; hosts that all failed
// differently give the usual list.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cluster/executor.h"
#include "cluster/shell_command.h"
#include "cmd/catalogue.h"
#include "cmd/cluster_data.h"
#include "cmd/known_host_notice.h"
#include "cmd/progress_and_summary.h"
#include "hxlog/logger.h"
#include "support/fuzz_support.h"
#include "support/memory_stream.h"
#include "util/host_ranges.h"

using fuzzing::check;
using testsupport::MemoryStream;

namespace {

// A line longer than an entry shows: its start, at most so many bytes and
// cut before a UTF-8 continuation byte only where a character's start is
// more than three bytes back, then the note of the cut.
std::string shownLine(std::string_view line) {
  if (line.size() <= cmd::ShownLineBytes) return std::string(line);
  std::size_t cut = cmd::ShownLineBytes;
  for (int back = 0; back < 3 && (static_cast<unsigned char>(line[cut]) & 0xc0) == 0x80; ++back) --cut;
  return std::string(line.substr(0, cut)) + " [cut at " + std::to_string(cut) + " of " + std::to_string(line.size()) +
         " bytes]";
}

void checkKeptText(const std::string& output) {
  const std::string kept = cmd::firstLinesOfOutput(output);
  std::vector<std::string_view> pieces;
  std::string_view rest = output;
  while (true) {
    const std::size_t at = rest.find('\n');
    pieces.push_back(rest.substr(0, at));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  std::string expected = shownLine(pieces[0]);
  if (pieces.size() >= 2) expected += "\n" + shownLine(pieces[1]);
  if (pieces.size() >= 3) expected += "...";
  check(kept == expected, "the kept text is the first two pieces");
  check(cmd::ShownLine(pieces[0]).size() <= cmd::ShownLineBytes + 48, "a shown line is cut");

  const bool cut =
      pieces[0].size() > cmd::ShownLineBytes || (pieces.size() >= 2 && pieces[1].size() > cmd::ShownLineBytes);
  const std::string_view body = pieces.size() >= 3 ? std::string_view(kept).substr(0, kept.size() - 3) : kept;
  check(cut || output.starts_with(body), "the kept text is a prefix of the output");
  check(std::count(kept.begin(), kept.end(), '\n') <= 1, "at most one newline is kept");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  cmd::InitializeCatalogueMessages();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input = fuzzing::inputText(data, size);
  checkKeptText(std::string(input));

  const std::uint8_t failures = data[0];
  std::vector<std::string> pieces;
  {
    std::string_view rest = input.substr(1);
    while (pieces.size() < 24) {
      const std::size_t at = rest.find('\0');
      pieces.emplace_back(rest.substr(0, at));
      if (at == std::string_view::npos) break;
      rest.remove_prefix(at + 1);
    }
  }
  pieces.resize((pieces.size() + 2) / 3 * 3);

  cluster::RemoteOutput output;
  output.Commands = std::make_shared<std::vector<cluster::ShellCommand>>(pieces.size() / 3);
  std::string expectedList;
  // Grouped: each set of alike entries where its first host stood.
  std::vector<std::pair<std::string, std::vector<std::string_view>>> sets;
  for (std::size_t i = 0; i < output.Commands->size(); ++i) {
    cluster::ShellCommand& command = (*output.Commands)[i];
    command.Host = pieces[3 * i];
    command.Stdout = pieces[3 * i + 1];
    command.Stderr = pieces[3 * i + 2];
    command.Completed = true;
    checkKeptText(command.Stdout);
    if ((failures >> i) & 1) {
      command.Outcome = operating::Error("exit status 1");
      output.NumErrors++;
      output.FailedCommands.push_back(&command);
      // ssh's notes on a first contact taken out of the whole of stderr.
      const std::string ownStderr = cmd::withoutKnownHostNotices(command.Stderr);
      const std::string shown = cmd::firstLinesOfOutput(ownStderr.empty() ? command.Stdout : ownStderr);
      expectedList += command.Host + " ==> " + shown + "\n";
      auto set = std::find_if(sets.begin(), sets.end(), [&](const auto& s) { return s.first == shown; });
      if (set == sets.end()) set = sets.insert(sets.end(), {shown, {}});
      set->second.push_back(command.Host);
    }
  }
  cmd::ClusterData run;
  run.NumHosts = static_cast<std::int64_t>(output.Commands->size());
  run.Output = std::move(output);

  auto out = std::make_shared<MemoryStream>();
  auto err = std::make_shared<MemoryStream>();
  auto file = std::make_shared<MemoryStream>();
  hxlog::logger = hxlog::NewLogger(out, err, file, "fuzz.log", hxlog::VerbosityInfo, "tuvo_cli");
  hxlog::SetLogPrefixFunc([](const std::string&) { return std::string(); });
  const operating::Status status = cmd::GenerateOutput(cmd::StartCommand, run);
  hxlog::logger.reset();

  if (run.Output->NumErrors == 0) {
    check(status.ok(), "a run without failures succeeds");
    check(err->Text().empty(), "a run without failures writes nothing on standard error");
    check(out->Text().starts_with("TUVO started successfully on "), "the success line");
    return 0;
  }
  check(!status.ok() && status.error().Message() == expectedList, "the returned error is the failure list");
  check(err->Text() == expectedList, "standard error holds one entry per failed host, in order");
  check(out->Text().starts_with("ERROR: TUVO failed to start on "), "the error line");
  check(file->Text() == out->Text() + expectedList, "the log file holds both");

  std::string expectedGrouped;
  for (const auto& [shown, hosts] : sets) {
    const std::string head = hosts.size() == 1
                                 ? std::string(hosts.front())
                                 : util::HostRanges(hosts) + " (" + std::to_string(hosts.size()) + " hosts)";
    expectedGrouped += head + " ==> " + shown + "\n";
  }
  err->Clear();
  file->Clear();
  hxlog::logger = hxlog::NewLogger(out, err, file, "fuzz.log", hxlog::VerbosityInfo, "tuvo_cli");
  hxlog::SetLogPrefixFunc([](const std::string&) { return std::string(); });
  run.GroupFailures = true;
  const operating::Status grouped = cmd::GenerateOutput(cmd::StartCommand, run);
  hxlog::logger.reset();
  check(!grouped.ok() && grouped.error().Message() == expectedGrouped, "grouped, one entry per set of alike hosts");
  check(err->Text() == expectedGrouped, "grouped, standard error holds the grouped list");
  check(sets.size() < static_cast<std::size_t>(run.Output->NumErrors) || expectedGrouped == expectedList,
        "hosts that all failed differently give the usual list");
  return 0;
}
