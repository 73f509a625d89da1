/*
 * Runs the logger over streams held in memory and compares, byte for byte, what reaches the file,
 * standard output and standard error. A message is formatted, given a prefix for each destination
 * and written as one line: Info goes to the file and standard output as the verbosities allow,
 * Error to the file and standard error regardless of them. MakeLogger installs a new global logger
 * with empty streams, so loops call it again for each case. Prefix functions and colouring belong
 * to that logger and must be set after it is made.
 */
#include "hxlog/logger.h"

#include <cerrno>
#include <thread>

#include <gtest/gtest.h>

#include "support/logger_fixture.h"

namespace {

using testsupport::LoggerTest;

// The file verbosity counts only if exactly one value between 0 and 3 is given; none, several or
// one outside gives 3. Two values are not combined, so {0, 0} gives 3 as well.
TEST_F(LoggerTest, FileVerbosityIsTheOneValueInRangeElseMax) {
  struct Case {
    std::vector<std::int64_t> given;
    std::int64_t expected;
  };
  for (const Case& c : std::vector<Case>{
           {{}, 3}, {{0}, 0}, {{1}, 1}, {{2}, 2}, {{3}, 3}, {{4}, 3}, {{-1}, 3}, {{1, 2}, 3}, {{0, 0}, 3}}) {
    MakeLogger(hxlog::VerbosityInfo, c.given);
    EXPECT_EQ(hxlog::logger->fileVerbosity, c.expected) << ::testing::PrintToString(c.given);
  }
  // The shell verbosity, unlike the file's, is kept as given, even at 7 or -1.
  for (std::int64_t shell : {7, -1, 0}) {
    MakeLogger(shell);
    EXPECT_EQ(hxlog::logger->shellVerbosity, shell);
  }
  EXPECT_FALSE(hxlog::logger->colorize);
  EXPECT_FALSE(hxlog::logger->logPrefixFunc);
  EXPECT_FALSE(hxlog::logger->shellLogPrefixFunc);
  EXPECT_EQ(hxlog::logger->logFileName, "/logs/test.log");
}

// The process id is filled with zeros to six digits and never cut: 42 becomes 000042, while
// 1234567 keeps its seven. The "%s" in the brackets is left in the header as the place for the
// level.
TEST_F(LoggerTest, HeaderJoinsProgramUserHostAndPaddedPid) {
  struct Case {
    int pid;
    const char* expected;
  };
  for (const Case& c : std::vector<Case>{{4242, "tuvo_cli:dbadmin:node1:004242-[%s]:-"},
                                         {42, "tuvo_cli:dbadmin:node1:000042-[%s]:-"},
                                         {1234567, "tuvo_cli:dbadmin:node1:1234567-[%s]:-"}}) {
    // The id is copied into the function, since the function outlives the loop variable. The last
    // one, 1234567, is still in force for the check after the loop.
    table->Getpid = [pid = c.pid] { return pid; };
    EXPECT_EQ(hxlog::GetHeader("tuvo_cli"), c.expected);
  }
  table->Hostname = []() -> operating::Result<std::string> { return operating::Error("hostname: failed"); };
  // A failed host-name lookup leaves the host field empty, unreported.
  EXPECT_EQ(hxlog::GetHeader("tuvo_cli"), "tuvo_cli:dbadmin::1234567-[%s]:-");
}

TEST_F(LoggerTest, DefaultPrefixIsTheTimeTheHeaderAndTheLevel) {
  MakeLogger();
  EXPECT_EQ(hxlog::logger->header, "tuvo_cli:dbadmin:node1:004242-[%s]:-");
  hxlog::Info("Execute command: %s", "ls -l");
  // The prefix ends in a hyphen and the message follows directly, without a space.
  const std::string infoLine = "20261216:20:35:52 tuvo_cli:dbadmin:node1:004242-[INFO]:-Execute command: ls -l\n";
  EXPECT_EQ(file->Text(), infoLine);
  EXPECT_EQ(out->Text(), infoLine);

  hxlog::Error("Execute command: %s", "ls -l");
  const std::string errorLine = "20261216:20:35:52 tuvo_cli:dbadmin:node1:004242-[ERROR]:-Execute command: ls -l\n";
  EXPECT_EQ(file->Text(), infoLine + errorLine);
  EXPECT_EQ(err->Text(), errorLine);
  // The error must not appear on standard output as well, which still holds the first line alone.
  EXPECT_EQ(out->Text(), infoLine);
}

// The user's name brings a "%s" of its own, which stands before the one meant for the level. If
// the whole header served as a format, INFO would land in the name.
TEST_F(LoggerTest, APercentInANameStaysInTheHeader) {
  table->CurrentUser = []() -> operating::Result<operating::UserRecord> {
    return operating::UserRecord{"1", "1", "50%s", "", "/"};
  };
  MakeLogger();
  EXPECT_EQ(hxlog::GetLogPrefix("INFO"), "20261216:20:35:52 tuvo_cli:50%s:node1:004242-[INFO]:-");
}

// The file's function also serves the terminal as long as no shell function is set. The reverse
// does not hold: with a shell function alone the file keeps the default prefix.
TEST_F(LoggerTest, PrefixFunctionsChooseTheFileAndTerminalPrefixes) {
  // The returned function holds its own copy of the text, because the parameter is gone by the
  // time the logger calls it.
  auto fixed = [](const std::string& text) {
    return [text](const std::string& level) { return text + "<" + level + ">"; };
  };
  const std::string defaultPrefix = "20261216:20:35:52 tuvo_cli:dbadmin:node1:004242-[INFO]:-";
  struct Case {
    const char* name;
    bool setFile;
    bool setShell;
    std::string fileLine;
    std::string terminalLine;
  };
  for (const Case& c : std::vector<Case>{
           {"neither", false, false, defaultPrefix + "m\n", defaultPrefix + "m\n"},
           {"file only", true, false, "F<INFO>m\n", "F<INFO>m\n"},
           {"both", true, true, "F<INFO>m\n", "S<INFO>m\n"},
           {"shell only", false, true, defaultPrefix + "m\n", "S<INFO>m\n"},
       }) {
    SCOPED_TRACE(c.name);
    MakeLogger();
    if (c.setFile) hxlog::SetLogPrefixFunc(fixed("F"));
    if (c.setShell) hxlog::logger->shellLogPrefixFunc = fixed("S");
    hxlog::Info("m");
    EXPECT_EQ(file->Text(), c.fileLine);
    EXPECT_EQ(out->Text(), c.terminalLine);
  }
}

// The counters show up in the lines, so a surplus call would be seen: were the file's function
// called twice for the first line, the second would begin with f3. It must not be called for the
// terminal either while a shell function is set.
TEST_F(LoggerTest, EachPrefixFunctionIsCalledOncePerLine) {
  MakeLogger();
  int fileCalls = 0;
  int shellCalls = 0;
  hxlog::SetLogPrefixFunc([&](const std::string&) { return "f" + std::to_string(++fileCalls) + " "; });
  hxlog::logger->shellLogPrefixFunc = [&](const std::string&) { return "s" + std::to_string(++shellCalls) + " "; };
  hxlog::Info("a");
  hxlog::Error("b");
  EXPECT_EQ(file->Text(), "f1 a\nf2 b\n");
  EXPECT_EQ(out->Text(), "s1 a\n");
  EXPECT_EQ(err->Text(), "s2 b\n");
}

// Info needs a verbosity of at least 1 at each destination, judged separately; 0 and -1 both
// silence it. With file 2 and shell -1 the file ends as "info" and "error", standard output stays
// empty and standard error has the error.
TEST_F(LoggerTest, VerbositiesDecideWhereInfoGoesButNeverStopErrors) {
  struct Case {
    std::int64_t file;
    std::int64_t shell;
    bool infoInFile;
    bool infoOnStdout;
  };
  for (const Case& c : std::vector<Case>{{0, 0, false, false},
                                         {0, 1, false, true},
                                         {1, 0, true, false},
                                         {3, 1, true, true},
                                         {2, -1, true, false},
                                         {1, 7, true, true}}) {
    SCOPED_TRACE(::testing::Message() << "file " << c.file << " shell " << c.shell);
    MakeLogger(c.shell, {c.file});
    SetEmptyPrefix();
    hxlog::Info("info");
    EXPECT_EQ(file->Text(), c.infoInFile ? "info\n" : "");
    EXPECT_EQ(out->Text(), c.infoOnStdout ? "info\n" : "");
    EXPECT_EQ(err->Text(), "");

    hxlog::Error("error");
    EXPECT_EQ(file->Text(), std::string(c.infoInFile ? "info\n" : "") + "error\n");
    EXPECT_EQ(err->Text(), "error\n");
    EXPECT_EQ(out->Text(), c.infoOnStdout ? "info\n" : "");
  }
}

// A line feed is added only if the message does not end with one: "ends\n" stays as it is, an
// empty message becomes a bare line feed, and "two\n\n" keeps both.
TEST_F(LoggerTest, EachLineIsOneWriteWithOneLineFeed) {
  MakeLogger();
  SetEmptyPrefix();
  struct Case {
    std::string message;
    std::string written;
  };
  for (const Case& c : std::vector<Case>{{"plain", "plain\n"},
                                         {"ends\n", "ends\n"},
                                         {"", "\n"},
                                         {"two\n\n", "two\n\n"},
                                         {"mid\nline", "mid\nline\n"}}) {
    // One logger serves all cases and its writes add up, so the count is compared with the one
    // before. A line split into two writes would show as +2.
    auto before = file->Writes().size();
    hxlog::Info("%s", c.message);
    ASSERT_EQ(file->Writes().size(), before + 1);
    EXPECT_EQ(file->Writes().back(), c.written);
    EXPECT_EQ(out->Writes().back(), c.written);
  }
}

TEST_F(LoggerTest, FormatsInThePrintfManner) {
  MakeLogger();
  SetEmptyPrefix();
  hxlog::Info("%s has %d hosts, 100%% up", "cluster", 5);
  // "%v" takes an error, a number, a string or a truth value and obeys a width: "%5v" pads "ab" on
  // the left to five places, "%-3v" pads 7 on the right to three.
  hxlog::Info("%v: %v, %5v|%-3v|%v %v", operating::PathError("stat", "/x", ENOENT), 42, "ab", 7, true, 1.5);
  // "%%" gives a percent sign and uses up no argument, so the 1 goes to "%d".
  hxlog::Info("%%v stays %d", 1);
  EXPECT_EQ(out->Text(),
            "cluster has 5 hosts, 100% up\n"
            "stat /x: no such file or directory: 42,    ab|7  |true 1.5\n"
            "%v stays 1\n");
}

// The number is added to 30 for the colour code, and 0 gives the reset instead. The reset stands
// before the line feed, so the next line starts uncoloured, and the file never receives the codes.
TEST_F(LoggerTest, ColoursWrapErrorsOnTheTerminalOnlyWhenColourising) {
  EXPECT_EQ(hxlog::color(1), "\x1b[31m");
  EXPECT_EQ(hxlog::color(0), "\x1b[0m");
  MakeLogger();
  SetEmptyPrefix();
  EXPECT_EQ(hxlog::Colorize(1, "x"), "x");
  hxlog::Error("plain");
  hxlog::logger->colorize = true;
  EXPECT_EQ(hxlog::Colorize(1, "x"), "\x1b[31mx\x1b[0m");
  hxlog::Error("red");
  EXPECT_EQ(err->Text(), "plain\n\x1b[31mred\x1b[0m\n");
  EXPECT_EQ(file->Text(), "plain\nred\n");
}

// Bytes from hosts must not drive the operator's terminal: there, control
// characters are shown; the log file, and a terminal stream that is no
// terminal, keep the bytes as they came. The logger's own colours still act.
TEST_F(LoggerTest, TerminalLinesShowControlCharactersAndTheFileKeepsThem) {
  const std::string hostile = "sdw1\x1b]0;owned\a ==> \r\x1b[2Kfine\r";
  // The carriage return in the middle is written out as \x0d, while the one at the very end of the
  // line stays a real one. The other control characters become their hex codes, the bell \x07.
  const std::string shown = "sdw1\\x1b]0;owned\\x07 ==> \\x0d\\x1b[2Kfine\r\n";
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "on a terminal" : "not a terminal");
    // The streams are made here and not by MakeLogger, because they must say whether they are a
    // terminal; the file's never does.
    out = std::make_shared<testsupport::MemoryStream>(terminal);
    err = std::make_shared<testsupport::MemoryStream>(terminal);
    file = std::make_shared<testsupport::MemoryStream>();
    hxlog::logger = hxlog::NewLogger(out, err, file, "/logs/test.log", hxlog::VerbosityInfo, "tuvo_cli");
    SetEmptyPrefix();
    hxlog::Info("%s", hostile);
    hxlog::Error("%s", hostile);
    hxlog::logger->colorize = true;
    hxlog::Error("%s", hostile);
    const std::string onTerminal = terminal ? shown : hostile + "\n";
    EXPECT_EQ(out->Text(), onTerminal);
    // Standard error holds the plain error and then the coloured one. The substr takes off the
    // line feed so that the reset code can go in front of it; the colour codes themselves stay
    // real escapes on a terminal.
    EXPECT_EQ(err->Text(), onTerminal + "\x1b[31m" + onTerminal.substr(0, onTerminal.size() - 1) + "\x1b[0m\n");
    EXPECT_EQ(file->Text(), hostile + "\n" + hostile + "\n" + hostile + "\n");
  }
}

TEST_F(LoggerTest, FailedWritesAreIgnored) {
  struct FailingStream : operating::WriteCloser {
    operating::Result<std::size_t> Write(std::string_view) override { return operating::Error("write: broken"); }
    operating::Status Close() override { return operating::Ok(); }
  };
  // One broken stream serves as both standard error and the file, so even the message about the
  // failed file cannot be written. Neither failure reaches the caller, and standard output works
  // on.
  auto broken = std::make_shared<FailingStream>();
  out = std::make_shared<testsupport::MemoryStream>();
  hxlog::logger = hxlog::NewLogger(out, broken, broken, "x", hxlog::VerbosityInfo, "tuvo_cli");
  SetEmptyPrefix();
  hxlog::Error("lost");
  hxlog::Info("kept");
  EXPECT_EQ(out->Text(), "kept\n");
}

// A full file system: the run goes on as ever, and the operator is told
// once, on standard error, which file misses lines and why. A later line
// is still tried, and lands when there is room again.
TEST_F(LoggerTest, TheFirstLogLineThatCannotBeWrittenIsSaidOnceOnStandardError) {
  // Refuses each write while full is true and stores it like any memory stream afterwards, so the
  // test can make room between two lines.
  struct FullFile : testsupport::MemoryStream {
    bool full = true;
    operating::Result<std::size_t> Write(std::string_view data) override {
      if (full) return operating::PathError("write", "/logs/test.log", ENOSPC);
      return MemoryStream::Write(data);
    }
  };
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "on a terminal" : "not a terminal");
    auto full = std::make_shared<FullFile>();
    out = std::make_shared<testsupport::MemoryStream>(terminal);
    err = std::make_shared<testsupport::MemoryStream>(terminal);
    // The name carries control characters of its own, to show that the message about the file is
    // treated like any other terminal line.
    const std::string name = "/logs/\x1b]2;x\x07/tuvo_cli_20261216.log";
    hxlog::logger = hxlog::NewLogger(out, err, full, name, hxlog::VerbosityInfo, "tuvo_cli");
    SetEmptyPrefix();
    EXPECT_EQ(hxlog::LogWriteFailure(), "");
    // Three lines fail while the file is full, and only the first is reported. The report reaches
    // standard error before "second" does, since "first" has already failed by then.
    hxlog::Info("first");
    hxlog::Error("second");
    hxlog::Info("third");
    full->full = false;
    hxlog::Info("fourth");
    // The text joins the logger's own file name with the bare reason; the "write" and the path in
    // the stream's error are left out. LogWriteFailure keeps it after a later line succeeds, with
    // control characters unchanged even on a terminal.
    const std::string said = "Cannot write log file " + name + ": no space left on device";
    EXPECT_EQ(hxlog::LogWriteFailure(), said);
    EXPECT_EQ(out->Text(), "first\nthird\nfourth\n");
    const std::string shown =
        terminal ? "Cannot write log file /logs/\\x1b]2;x\\x07/tuvo_cli_20261216.log: no space left on device" : said;
    EXPECT_EQ(err->Text(), shown + "\nsecond\n");
    EXPECT_EQ(full->Text(), "fourth\n");
  }
  // The remembered failure belongs to the logger: a new one starts with none.
  MakeLogger();
  SetEmptyPrefix();
  hxlog::Error("kept");
  EXPECT_EQ(hxlog::LogWriteFailure(), "");
  EXPECT_EQ(err->Text(), "kept\n");
}

// Even threads log with Info and odd ones with Error, so two different terminal streams are in use
// while the file is shared by all four.
TEST_F(LoggerTest, LinesOfConcurrentCallersDoNotInterleave) {
  MakeLogger();
  hxlog::SetLogPrefixFunc([](const std::string& level) { return level + ":"; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is copied, because the loop goes on changing its variable while the
    // threads run.
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) {
        if (t % 2 == 0) {
          hxlog::Info("thread %d line %d", t, i);
        } else {
          hxlog::Error("thread %d line %d", t, i);
        }
      }
    });
  }
  // All threads have to finish before the writes are read: four times 50 lines make the 200
  // expected.
  for (auto& thread : threads) thread.join();
  auto writes = file->Writes();
  ASSERT_EQ(writes.size(), 200u);
  for (const auto& line : writes) {
    EXPECT_TRUE(line.rfind("INFO:thread ", 0) == 0 || line.rfind("ERROR:thread ", 0) == 0) << line;
    // The first line feed must also be the last character, so no write holds parts of two lines.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  }
}

// Does without the fixture and takes the global logger away, which moving it out does. Messages
// then have no prefix and go to the real standard streams, and Fatal still throws.
TEST(LoggerWithoutLoggerTest, MessagesGoBareToTheProcessStreams) {
  auto saved = std::move(hxlog::logger);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  hxlog::Info("early %s", "info");
  hxlog::Error("early error");
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THROW(hxlog::Fatal(std::nullopt, "  early fatal "), hxlog::FatalError);
  // Put back before the comparisons, so that later tests find the logger they would have had.
  hxlog::logger = std::move(saved);
  EXPECT_EQ(out, "early info\n");
  EXPECT_EQ(err, "early error\n");
}

}  // namespace
