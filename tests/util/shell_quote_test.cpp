/*
 * Checks the quoting functions in two ways: against fixed text, and by letting bash read or run
 * the quoted form and comparing what came out. The bash tests keep their scripts and output in a
 * TempDir of their own. JsonEscape is compared with fixed text only.
 */
#include "util/shell_quote.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/hostile_values.h"
#include "support/run_bash.h"
#include "support/temp_dir.h"
#include "util/json_escape.h"

namespace util {
namespace {

using testsupport::ReadWords;
using testsupport::RunBash;
using testsupport::TempDir;

// One character outside the harmless set puts the whole value in quotes. An empty value becomes
// '', since without quotes the word would vanish from the command line.
TEST(ShellQuoteTest, SafeValuesStayAsTheyAreOthersAreSingleQuoted) {
  struct Case {
    std::string value;
    std::string quoted;
  };
  const std::vector<Case> cases = {
      {"/usr/local/tuvo-6.18", "/usr/local/tuvo-6.18"},
      {"a_b+c:d@e,f=g", "a_b+c:d@e,f=g"},
      {"-rf", "-rf"},
      {"", "''"},
      {"a b", "'a b'"},
      {"it's", "'it'\\''s'"},
      {"'", "''\\'''"},
      {"$HOME", "'$HOME'"},
      {"~", "'~'"},
      {"caf\xc3\xa9", "'caf\xc3\xa9'"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShellQuote(c.value), c.quoted) << c.value;
}

// At the start of a command bash takes X=1/bin/tuvo for an assignment to X, so the equals sign
// that ShellQuote leaves bare needs quotes here.
TEST(ShellQuoteTest, CommandWordWithAnEqualsSignIsQuoted) {
  EXPECT_EQ(ShellQuoteCommandWord("/opt/tuvo/bin/tuvo"), "/opt/tuvo/bin/tuvo");
  EXPECT_EQ(ShellQuoteCommandWord("X=1/bin/tuvo"), "'X=1/bin/tuvo'");
  EXPECT_EQ(ShellQuoteCommandWord("a b/bin/tuvo"), "'a b/bin/tuvo'");
}

TEST(ShellQuoteTest, BashReadsEveryQuotedValueBackAsOneWord) {
  TempDir dir;
  // Bash gets this path as MARK, and the file must not exist after a run.
  const std::string mark = dir / "marker";
  std::vector<std::string> values = testsupport::HostileValues();
  values.insert(values.end(), {"-n", ""});
  for (const std::string& value : values) {
    // Bare, and as part of a single-quoted word written around the escaped value.
    const std::string text =
        "printf '%s\\0' " + ShellQuote(value) + " 'pre" + EscapeInsideSingleQuotes(value) + "post'";
    ASSERT_EQ(RunBash(text, {"MARK=" + mark, "PATH=/usr/bin:/bin"}, dir.Path(), dir / "out", dir / "err"), 0) << value;
    // printf ends each word with a NUL, which no argument can hold, so line feeds and blanks in a
    // value do not split it.
    EXPECT_EQ(ReadWords(dir / "out"), (std::vector<std::string>{value, "pre" + value + "post"})) << value;
    EXPECT_FALSE(std::filesystem::exists(mark)) << value;
  }
}

// The words hold a slash, so bash runs them as paths relative to its directory and does not search
// PATH.
TEST(ShellQuoteTest, BashRunsAQuotedCommandWordAsThatPath) {
  TempDir dir;
  for (const std::string home : {"X=1", "a b", "./-x", "$(echo)"}) {
    testsupport::WriteScript(dir / (home + "/bin/tuvo"), "#!/bin/bash\nprintf ran\n");
    ASSERT_EQ(RunBash(ShellQuoteCommandWord(home + "/bin/tuvo"), {"PATH=/usr/bin:/bin"}, dir.Path(), dir / "out",
                      dir / "err"),
              0)
        << home << ": " << testsupport::ReadFile(dir / "err");
    EXPECT_EQ(testsupport::ReadFile(dir / "out"), "ran") << home;
  }
}

TEST(JsonEscapeTest, QuotesBackslashesAndControlCharactersAreEscaped) {
  struct Case {
    std::string value;
    std::string escaped;
  };
  const std::vector<Case> cases = {
      {"sales_2024", "sales_2024"},
      {"", ""},
      {"a\"b", "a\\\"b"},
      {"a\\b", "a\\\\b"},
      {"\"}, \"x\":\"", "\\\"}, \\\"x\\\":\\\""},
      {"l1\nl2\r\t\b\f", "l1\\nl2\\r\\t\\b\\f"},
      {std::string("\x01\x1f", 2), "\\u0001\\u001f"},
      {"it's caf\xc3\xa9 /x", "it's caf\xc3\xa9 /x"},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonEscape(c.value), c.escaped) << c.value;
}

}  // namespace
}  // namespace util
