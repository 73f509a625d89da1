// What an operator sees of a control byte that reaches the terminal, in a
// real terminal emulator (tmux, read back as the screen shows it): under a
// UTF-8 locale a UTF-8 character stays itself; under another locale every
// byte 0x80-0x9f is shown as \xHH, for an 8-bit terminal would act on it
// (0x9b is its CSI). The host name that the database client cannot find
// carries the bytes to the screen.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_tuvo.h"

namespace {

using testsupport::PrivateHome;
using testsupport::RunResult;

// Runs tuvo cluster start in a fresh tmux server, with the given locale
// variables for tuvo alone (none of the caller's: an LC_CTYPE of the
// caller's, or the one Python sets when it starts without a locale, would
// outweigh a case's LANG), and prints the screen once all that tuvo wrote
// is on it: the line the shell writes after tuvo has ended is there too
// (tmux reads the pane's output in order, in its own time). The terminal
// itself reads UTF-8 (tmux -u).
const char* const onTheScreen = R"(
set -u
# A server of its own for each run: the last one may still be going away.
sock=$(mktemp -u "$1/tmux.XXXXXX")
tmux -u -S "$sock" -f /dev/null new-session -d -x 200 -y 20 \
  "env -u LC_ALL -u LC_CTYPE -u LANG $2 PGHOST='$3' PGPORT=5432 '$4' cluster start; echo '== ended =='; sleep 120" || exit
screen=
while [ "$SECONDS" -lt 100 ]; do
  screen=$(tmux -S "$sock" capture-pane -p)
  case $screen in *"== ended =="*) break ;; esac
  sleep 0.1
done
tmux -S "$sock" kill-server
printf '%s\n' "$screen"
)";

class TerminalCharset : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = testsupport::PrivateHomeUnavailable()) GTEST_SKIP() << *why;
    home = std::make_unique<PrivateHome>();
  }

  std::string Screen(const std::string& locale, const std::string& host) const {
    const RunResult got = home->Run({"bash", "-c", onTheScreen, "screen", home->Home(), locale, host, TUVO_BINARY});
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.err, "");
    return got.out;
  }

  std::unique_ptr<PrivateHome> home;
};

TEST_F(TerminalCharset, BytesOfTheC1RangeAreShownUnlessTheLocaleIsUtf8) {
  struct Case {
    const char* locale;
    std::string host;
    std::string seen;  // on the line that names the host
  };
  // U+201B, whose UTF-8 form ends in 0x80 0x9b; é, whose form holds no byte
  // of the C1 range; the C1 CSI, lone and UTF-8 encoded. Under a locale that
  // is not UTF-8, the lead byte of a sequence whose other bytes are shown
  // is no character to the UTF-8 screen, which leaves it out.
  for (const Case& c : std::vector<Case>{
           {"LANG=C.UTF-8", "x\xe2\x80\x9by", "\"x\xe2\x80\x9by\""},
           {"LANG=C LC_CTYPE=C.UTF-8", "x\xe2\x80\x9by", "\"x\xe2\x80\x9by\""},
           {"LC_ALL=C", "x\xe2\x80\x9by", "\"x\\x80\\x9by\""},
           {"LANG=C.UTF-8 LC_ALL=C", "x\xc3\xa9\x9by", "\"x\xc3\xa9\\x9by\""},
           {"LANG=C.UTF-8", "x\x9by", "\"x\\x9by\""},
           {"LC_ALL=C", "x\x9by", "\"x\\x9by\""},
           {"LANG=C.UTF-8", "x\xc2\x9by", "\"x\\xc2\\x9by\""},
           {"LANG=POSIX", "x\xc2\x9by", "\"x\\x9by\""},
       }) {
    SCOPED_TRACE(::testing::Message() << c.locale << " " << c.seen);
    const std::string screen = Screen(c.locale, c.host);
    EXPECT_NE(screen.find("could not translate host name " + c.seen + " to address"), std::string::npos) << screen;
    EXPECT_EQ(screen.rfind("ERROR: Could not connect to HXDB.\n", 0), 0u) << screen;
  }
}

}  // namespace
