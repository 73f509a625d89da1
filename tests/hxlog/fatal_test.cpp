/*
 * Checks what a fatal error leaves in the log file and what it hands to the top level of the
 * program. hxlog::Fatal writes its line to the file and then throws a FatalError, whose text is
 * what the terminal would show; fatalText catches it and returns that text. The tests compare it
 * with the captured file, out and err. MakeLogger starts a fresh logger and brings back the
 * default prefix, so SetEmptyPrefix has to follow it wherever bare text is compared.
 */
#include <optional>
#include <regex>

#include <gtest/gtest.h>

#include "hxlog/logger.h"
#include "support/logger_fixture.h"

namespace {

using testsupport::LoggerTest;

// The text that the top level would print for the fatal unwind.
template <typename... Args>
std::string fatalText(const std::optional<operating::Error>& error, const std::string& format, const Args&... args) {
  try {
    hxlog::Fatal(error, format, args...);
  } catch (const hxlog::FatalError& fatal) {
    return fatal.what();
  }
  // Reached only if Fatal comes back without throwing; the text matches no expectation, so the
  // calling test fails.
  return "Fatal returned";
}

// Each trace entry is a line with the function and then a line, indented by a tab, with path and
// line number. Counting the line feeds followed by a tab therefore counts the entries.
std::size_t traceEntries(const std::string& text) {
  std::size_t count = 0;
  for (std::size_t at = text.find("\n\t"); at != std::string::npos; at = text.find("\n\t", at + 2)) ++count;
  return count;
}

class FatalTest : public LoggerTest {
 protected:
  void SetUp() override {
    MakeLogger();
    SetEmptyPrefix();
  }
};

TEST_F(FatalTest, TextJoinsErrorAndTrimmedMessage) {
  const operating::Error noDatabase("No database provided");
  struct Case {
    const char* name;
    std::optional<operating::Error> error;
    std::string format;
    std::string argument;
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {"plain format", std::nullopt,
            "Generator function passed to GenerateCommandList had an invalid function header.", "",
            "Generator function passed to GenerateCommandList had an invalid function header."},
           {"blanks and line feeds around a filled format", std::nullopt, " \n\t%s \r\n", "filled", "filled"},
           {"Unicode spaces", std::nullopt, "\u00a0\u3000%s\u2028\u0085", "wide", "wide"},
           {"inner spaces kept", std::nullopt, "  a  %s  ", "b", "a  b"},
           {"error and empty format", noDatabase, "", "", "No database provided"},
           {"error and format", noDatabase, "Cannot run %s ", "start", "No database provided: Cannot run start"},
           {"error and format filling to nothing", noDatabase, "%s", "", "No database provided: "},
           {"error message untrimmed", operating::Error(" spaced \n"), "x", "", " spaced \n: x"},
       }) {
    SCOPED_TRACE(c.name);
    // A new logger for each case, so the file holds that case's line alone.
    MakeLogger();
    SetEmptyPrefix();
    // The argument is left out only when the format has no place for it. The "%s" case with an
    // empty argument still passes it, since a format that fills to nothing keeps the ": " after
    // the error, while an empty format adds none.
    std::string terminal = c.argument.empty() && c.format.find('%') == std::string::npos
                               ? fatalText(c.error, c.format)
                               : fatalText(c.error, c.format, c.argument);
    // At shell verbosity 1 the terminal text never carries the trace.
    EXPECT_EQ(terminal, c.text);
    std::string line = file->Text();
    ASSERT_EQ(line.rfind(c.text, 0), 0u) << line;
    // What lies between the expected text and the final line feed is the trace; the 1 takes off
    // that line feed.
    std::string trace = line.substr(c.text.size(), line.size() - c.text.size() - 1);
    EXPECT_EQ(line.back(), '\n');
    // Only a call with an error gets a trace; a message alone is logged without one.
    if (c.error) {
      EXPECT_GT(traceEntries(trace), 0u) << line;
      EXPECT_EQ(trace.front(), '\n');
      EXPECT_NE(trace.back(), '\n');
    } else {
      EXPECT_EQ(trace, "");
    }
    // Fatal itself prints nothing to the terminal; that is left to whoever catches the exception.
    EXPECT_EQ(out->Text(), "");
    EXPECT_EQ(err->Text(), "");
  }
}

// Kept out of line so that each level has a frame of its own in the trace.
[[gnu::noinline]] void failDeep(int depth) {
  if (depth == 0) hxlog::Fatal(operating::Error("deep"), "");
  if (depth > 0) failDeep(depth - 1);
  // Keeps the recursion from becoming a loop.
  asm volatile("" ::: "memory");
}

TEST_F(FatalTest, TraceStartsAtTheCallerOfFatalWithPathAndLine) {
  // The call must stay on the line directly after this one, since its number is looked for in the
  // trace.
  int line = __LINE__ + 1;
  std::string terminal = fatalText(operating::Error("boom"), "");
  EXPECT_EQ(terminal, "boom");
  std::string text = file->Text();
  ASSERT_EQ(text.rfind("boom\n", 0), 0u) << text;
  std::smatch first;
  // Skips the four characters of "boom", so the trace begins with the line feed that the pattern
  // expects.
  std::string trace = text.substr(4);
  ASSERT_TRUE(std::regex_search(trace, first, std::regex("^\n([^\n]*)\n\t([^\n]*):([0-9]+)\n"))) << text;
  // The caller here is fatalText<>, called from this test's body.
  EXPECT_NE(first[1].str().find("fatalText"), std::string::npos) << text;
  EXPECT_NE(first[2].str().find("tests/hxlog/fatal_test.cpp"), std::string::npos) << text;
  EXPECT_EQ(first[2].str().front(), '/') << "a full path: " << text;
  // The second frame is this test's body, with the path under the source directory and the line
  // taken above.
  EXPECT_NE(
      text.find("\n(anonymous namespace)::FatalTest_TraceStartsAtTheCallerOfFatalWithPathAndLine_Test::TestBody\n\t" +
                std::string(TUVO_SOURCE_DIR) + "/tests/hxlog/fatal_test.cpp:" + std::to_string(line) + "\n"),
      std::string::npos)
      << text;
  EXPECT_EQ(text.find("hxlog::Fatal"), std::string::npos) << text;
}

TEST_F(FatalTest, TraceHoldsAtMostThirtyOneEntries) {
  try {
    // Depth 40 makes 41 nested calls, more than the 31 entries that are kept, so the limit is what
    // cuts the trace.
    failDeep(40);
  } catch (const hxlog::FatalError&) {
  }
  std::string text = file->Text();
  EXPECT_EQ(traceEntries(text), 31u) << text;
  EXPECT_NE(text.find("\n(anonymous namespace)::failDeep\n\t"), std::string::npos) << text;
}

TEST_F(FatalTest, TerminalTextCarriesTheTraceFromVerbosityTwo) {
  for (std::int64_t shell : {0, 1, 2, 3}) {
    MakeLogger(shell);
    SetEmptyPrefix();
    std::string terminal = fatalText(operating::Error("broken"), "while %s", "testing");
    std::string fileLine = file->Text();
    ASSERT_EQ(fileLine.back(), '\n');
    std::string fileText = fileLine.substr(0, fileLine.size() - 1);
    // From verbosity 2 on, the terminal text equals the file's line without its line feed; at 0
    // and 1 the trace goes to the file only.
    if (shell >= 2) {
      EXPECT_EQ(terminal, fileText) << shell;
    } else {
      EXPECT_EQ(terminal, "broken: while testing") << shell;
    }
  }
}

TEST_F(FatalTest, PrefixesAreCriticalOnBothSides) {
  MakeLogger();
  // The file and the terminal have separate prefix functions, and both are handed the level
  // CRITICAL. Different brackets show which one was used.
  hxlog::SetLogPrefixFunc([](const std::string& level) { return "[" + level + "] "; });
  hxlog::logger->shellLogPrefixFunc = [](const std::string& level) { return "<" + level + "> "; };
  EXPECT_EQ(fatalText(std::nullopt, "gone"), "<CRITICAL> gone");
  EXPECT_EQ(file->Text(), "[CRITICAL] gone\n");
  MakeLogger();
  EXPECT_EQ(fatalText(std::nullopt, "gone"), "20261216:20:35:52 tuvo_cli:dbadmin:node1:004242-[CRITICAL]:-gone");
}

TEST_F(FatalTest, UnwindRunsTheCallersCleanUpWithTheLockFreeBeforeTheTopLevel) {
  std::vector<std::string> events;
  struct ScopeGuard {
    std::vector<std::string>& events;
    // Runs while the exception unwinds caller, before the handler below is entered. It records
    // whether the log mutex can be taken and gives it back at once, so that Info can log.
    ~ScopeGuard() {
      bool lockFree = hxlog::logMutex.try_lock();
      if (lockFree) hxlog::logMutex.unlock();
      events.push_back(lockFree ? "clean-up, lock free" : "clean-up, lock held");
      // A clean-up may log again.
      hxlog::Info("closing connection");
    }
  };
  auto caller = [&] {
    ScopeGuard guard{events};
    hxlog::Fatal(std::nullopt, "fatal in caller");
    // Must not be reached; the expected events do not contain it.
    events.push_back("after Fatal");
  };
  try {
    caller();
  } catch (const hxlog::FatalError& fatal) {
    events.push_back(std::string("top level: ") + fatal.what());
  }
  EXPECT_EQ(events, (std::vector<std::string>{"clean-up, lock free", "top level: fatal in caller"}));
  // The fatal line comes first because it is written before the throw, and the clean-up's line
  // follows during the unwind. Only the latter appears on out.
  EXPECT_EQ(file->Text(), "fatal in caller\nclosing connection\n");
  EXPECT_EQ(out->Text(), "closing connection\n");
}

// A plain TEST without the logger fixture: abort is called with no logger set up here, and its
// text must arrive unchanged, with no prefix or trace.
TEST(AbortTest, ThrowsTheTextForTheTopLevel) {
  try {
    hxlog::abort("Cannot stat log directory /x: stat /x: not a directory");
    FAIL() << "abort returned";
  } catch (const hxlog::FatalError& fatal) {
    EXPECT_STREQ(fatal.what(), "Cannot stat log directory /x: stat /x: not a directory");
  }
}

}  // namespace
