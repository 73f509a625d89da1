// ssh's note on a first contact, told apart from everything a host may say.
#include "cmd/known_host_notice.h"

#include <string>

#include <gtest/gtest.h>

namespace cmd {
namespace {

// Two functions are tested: one recognises the line in which ssh says that it has added a host
// key, the other removes such lines from a longer text. Recognition wants the full line, with a
// non-empty name in quotes, a key type such as ED25519-SK in brackets, and at most one carriage
// return at the end. Removal works line by line and keeps the remaining bytes as they are, up to a
// limit on lines.
TEST(KnownHostNotice, OnlyTheExactShapeOfSshsLine) {
  struct Case {
    const char* line;
    bool notice;
  } cases[] = {
      {"Warning: Permanently added 'sdw1' (ED25519) to the list of known hosts.\r", true},
      {"Warning: Permanently added 'sdw1' (ED25519) to the list of known hosts.", true},
      {"Warning: Permanently added '[sdw1]:2222' (ECDSA) to the list of known hosts.\r", true},
      {"Warning: Permanently added 'sdw1,10.0.0.3' (RSA) to the list of known hosts.\r", true},
      {"Warning: Permanently added 'sdw1' (ED25519-SK) to the list of known hosts.\r", true},
      {"Warning: Permanently added 'it's' (ED25519) to the list of known hosts.\r", true},
      {"Warning: Permanently added '' (ED25519) to the list of known hosts.\r", false},
      {"Warning: Permanently added 'sdw1' () to the list of known hosts.\r", false},
      {"Warning: Permanently added 'sdw1' (ed25519) to the list of known hosts.\r", false},
      {"Warning: Permanently added 'sdw1' (ED25519) to the list of known hosts\r", false},
      {"Warning: Permanently added 'sdw1' ED25519 to the list of known hosts.\r", false},
      {"Warning: Permanently added 'sdw1' (ED25519) to the list of known hosts.\r\r", false},
      {"Warning: Permanently added 'sdw1' (ED25519) to the list of known hosts. ", false},
      {" Warning: Permanently added 'sdw1' (ED25519) to the list of known hosts.", false},
      {"warning: Permanently added 'sdw1' (ED25519) to the list of known hosts.", false},
      {"Warning: Permanently added 'sdw1' (ED25519) to the list of known hosts.tail", false},
      {"Warning: Permanently added ') to the list of known hosts.", false},
      {"Warning: the remote host key changed", false},
      {"", false},
  };
  // The name may hold a quote itself, as in 'it's', so the first quote after the opening one does
  // not have to end it.
  for (const auto& c : cases) EXPECT_EQ(isKnownHostNotice(c.line), c.notice) << c.line;
}

TEST(KnownHostNotice, TakenOutWithItsLineEndEverythingElseKept) {
  // Removal needs the closing line feed. Cut off after the carriage return, the same note is kept,
  // although isKnownHostNotice accepts that very line.
  const std::string note = "Warning: Permanently added 'sdw1' (ED25519) to the list of known hosts.\r\n";
  struct Case {
    const char* name;
    std::string text;
    // Counts the line feeds kept, so a removed note uses up none of it: with a limit of 2, the
    // note followed by the lines a, b, c and d gives a and b. npos means no limit.
    std::size_t lines;
    std::string kept;
  } cases[] = {
      {"nothing", "", 2, ""},
      {"only the note", note, 2, ""},
      {"the note, then the reason", note + "not started\n", 2, "not started\n"},
      {"the note between lines", "one\n" + note + "two\n", 5, "one\ntwo\n"},
      {"twice", note + note + "x", 5, "x"},
      {"a last line without line feed is kept", "a\n" + note.substr(0, note.size() - 1), 5,
       "a\n" + note.substr(0, note.size() - 1)},
      {"no note: every byte", "a\r\n\n\tb\x1b[2K\nc", 9, "a\r\n\n\tb\x1b[2K\nc"},
      {"stops after the kept line feeds", note + "a\nb\nc\nd\n", 2, "a\nb\n"},
      {"a note after the limit is not looked at", "a\nb\n" + note, 2, "a\nb\n"},
      {"no limit", "a\nb\n" + note + "c", std::string::npos, "a\nb\nc"},
      {"a quoted copy inside a line stays", "say " + note, 2, "say " + note},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutKnownHostNotices(c.text, c.lines), c.kept) << c.name;
}

}  // namespace
}  // namespace cmd
