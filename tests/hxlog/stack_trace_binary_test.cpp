// The real binary's trace of a fatal condition, stripped as the package
// strips it: each entry of the program is its offset in the file and the
// trace names the program's build id, so that addr2line with the separate
// debug file gives back what the unstripped binary prints itself.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/run_tuvo.h"
#include "support/stack_trace_text.h"
#include "support/temp_dir.h"

namespace {

using testsupport::ParsedTrace;
using testsupport::ShellQuoted;
using testsupport::TraceEntry;

// A user whose login name is empty, with PGUSER empty, has no role to log in
// as: the program reaches that fatal condition by itself. The private
// user database is blanked in the program's own mount namespace, and only
// where /etc is the private home's own mount, never the machine's.
constexpr const char* namelessThenRun =
    "mountpoint -q /etc || exit 125\n"
    "awk -F: -v OFS=: -v uid=\"$(id -u)\" '$3 == uid { $1 = \"\" } 1' /etc/passwd >\"$0\" &&\n"
    "  mount --bind \"$0\" /etc/passwd || exit 125\n"
    "exec \"$@\"\n";

struct FatalRun {
  testsupport::RunResult result;
  std::string log;
};

FatalRun runNameless(const std::string& tuvo, const std::string& scratch) {
  testsupport::PrivateHome home;
  FatalRun run;
  run.result = home.Run({"/bin/sh", "-c", namelessThenRun, scratch + "/passwd", tuvo, "cluster", "status"},
                        {std::nullopt, {{"PGUSER", ""}, {"PGHOST", "127.0.0.1"}, {"DEBUGINFOD_URLS", ""}}});
  for (const auto& entry : std::filesystem::directory_iterator(home.LogDirectory())) {
    run.log += testsupport::ReadFile(entry.path().string());
  }
  return run;
}

// The trace of a log that holds one fatal line.
ParsedTrace traceOf(const std::string& log, const std::string& message) {
  if (log.rfind(message, 0) != 0 || log.back() != '\n') return {{}, {}, "not a fatal line: " + log};
  return testsupport::ParseStackTrace(log.substr(message.size(), log.size() - message.size() - 1));
}

std::string locations(const std::vector<TraceEntry>& entries) {
  std::string text;
  for (const TraceEntry& entry : entries) text += entry.location + "\n";
  return text;
}

// The entries of a stripped trace with the program's offsets resolved
// through file, as addr2line gives them; an offset that it finds no line
// for (the start-up code) stays as it is.
std::vector<TraceEntry> resolved(const ParsedTrace& trace, const std::string& module, const std::string& file) {
  std::vector<TraceEntry> entries;
  for (const TraceEntry& entry : trace.entries) {
    std::vector<TraceEntry> found;
    if (entry.byAddress && entry.module == module) found = testsupport::Addr2line(file, entry.offset);
    if (found.empty() || found.front().location.starts_with("??:")) {
      entries.push_back(entry);
    } else {
      entries.insert(entries.end(), found.begin(), found.end());
    }
  }
  return entries;
}

class StrippedBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = testsupport::PrivateHomeUnavailable()) GTEST_SKIP() << *why;
    for (const char* tool : {"objcopy", "strip", "addr2line", "readelf"}) {
      if (!testsupport::CommandOutput(std::string("command -v ") + tool)) GTEST_SKIP() << "no " << tool;
    }
    std::filesystem::create_directories(dir / "bin");
    std::filesystem::create_directories(dir / "debug");
    // The debug file is kept away from the places where libdw looks for it
    // (beside the binary, its .debug folder, /usr/lib/debug).
    ASSERT_TRUE(testsupport::CommandOutput("cp " + ShellQuoted(TUVO_BINARY) + " " + ShellQuoted(stripped) +
                                           " && objcopy --only-keep-debug " + ShellQuoted(stripped) + " " +
                                           ShellQuoted(debugFile) + " && strip --strip-all " + ShellQuoted(stripped)));
  }

  testsupport::TempDir dir;
  const std::string stripped = dir / "bin/tuvo";
  const std::string debugFile = dir / "debug/tuvo.debug";
};

TEST_F(StrippedBinaryTest, OffsetsResolveAgainstTheDebugFileToTheUnstrippedTrace) {
  const FatalRun bare = runNameless(stripped, dir.Path());
  ASSERT_EQ(bare.result.status, 2) << bare.result.err;
  EXPECT_EQ(bare.result.out, "");
  // The terminal gets the message alone; the trace is for the log.
  EXPECT_EQ(bare.result.err, "No username provided\n");
  const ParsedTrace strippedTrace = traceOf(bare.log, "No username provided");
  ASSERT_EQ(strippedTrace.error, "") << bare.log;

  const FatalRun full = runNameless(TUVO_BINARY, dir.Path());
  ASSERT_EQ(full.result.status, 2) << full.result.err;
  const ParsedTrace fullTrace = traceOf(full.log, "No username provided");
  ASSERT_EQ(fullTrace.error, "") << full.log;
  // The unstripped binary names the caller of Fatal with its source line.
  ASSERT_FALSE(fullTrace.entries.empty());
  EXPECT_NE(fullTrace.entries.front().function.find("missingSetting"), std::string::npos) << full.log;
  EXPECT_TRUE(fullTrace.entries.front().location.starts_with(std::string(TUVO_SOURCE_DIR) +
                                                             "/src/dbconn/connection_settings.cpp:"))
      << full.log;

  // Every entry of the program itself is an offset, and the program's
  // build id is the stripped file's, the debug file's and the original's.
  std::size_t own = 0;
  for (const TraceEntry& entry : strippedTrace.entries) {
    if (!entry.byAddress || entry.module != "tuvo") {
      EXPECT_EQ(entry.location.find("/src/"), std::string::npos) << bare.log;
      continue;
    }
    ++own;
  }
  EXPECT_GE(own, 5u) << bare.log;
  const std::string id = testsupport::ReadelfBuildId(stripped);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(testsupport::ReadelfBuildId(debugFile), id);
  EXPECT_EQ(testsupport::ReadelfBuildId(TUVO_BINARY), id);
  std::size_t named = 0;
  for (const auto& [module, buildId] : strippedTrace.buildIds) {
    if (module != "tuvo") continue;
    ++named;
    EXPECT_EQ(buildId, id) << bare.log;
  }
  EXPECT_EQ(named, 1u) << bare.log;

  // Resolved through the debug file, or through the unstripped binary, the
  // offsets give the same places, inlined calls included, as the
  // unstripped binary's own trace. Only where Fatal was inlined into its
  // caller does addr2line show it first, where the trace leaves it out.
  for (const std::string& file : {debugFile, std::string(TUVO_BINARY)}) {
    SCOPED_TRACE(file);
    std::vector<TraceEntry> entries = resolved(strippedTrace, "tuvo", file);
    while (!entries.empty() && entries.front().function.find("hxlog::Fatal") != std::string::npos) {
      entries.erase(entries.begin());
    }
    EXPECT_EQ(locations(entries), locations(fullTrace.entries)) << bare.log << "\n---\n" << full.log;
    ASSERT_FALSE(entries.empty());
    EXPECT_NE(entries.front().function.find("missingSetting"), std::string::npos) << entries.front().function;
  }
}

}  // namespace
