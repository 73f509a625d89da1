/*
 * Runs command lines through the tuvo command tree inside the test process and compares exit
 * status, standard output and standard error in full. The fixture builds the tree with the
 * start-up functions, then swaps the cluster commands' actions for a recorder, so a run ends
 * either in printed text or in a recorded name and its words. The tree and the flag variables are
 * globals, so each SetUp has to build them anew. The expected help texts are constants shared by
 * the help cases and the error cases. The last test makes a small tree of its own to check the
 * layout.
 */
#include "cmd/command_tree.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cmd/catalogue.h"
#include "cmd/root_command.h"
#include "cmd/usage_text.h"
#include "support/memory_stream.h"

namespace cmd {
namespace {

// These lines are the same for every command. Even the tree named "tool" in the last test prints
// them, since usageText does not build them from the root's name.
const std::string usageLines =
    "Usage: tuvo cluster <command>\n"
    "       tuvo cluster {-h | --help}\n";

// Printed as help and also after a flag error at the root. Names are padded to at least 11
// characters plus a space, while flag descriptions start three spaces after the longest flag, here
// --version.
const std::string rootHelp =
    "Usage: tuvo cluster <command>\n"
    "       tuvo cluster {-h | --help}\n"
    "\n"
    "List of Commands:\n"
    "  cluster     Perform <command> on each segment host in the cluster\n"
    "\n"
    "Flags:\n"
    "  -h, --help      help for tuvo\n"
    "  -v, --version   show the version of TUVO server\n"
    "\n"
    "Use \"tuvo [command] --help\" for more information about a command.\n"
    "\n";

// The commands are listed alphabetically, unlike the order in which they are attached. The version
// flag belongs to the root alone and so is not listed.
const std::string clusterUsage =
    "Usage: tuvo cluster <command>\n"
    "       tuvo cluster {-h | --help}\n"
    "\n"
    "List of Commands:\n"
    "  init        (deprecated) Install TUVO extension under $HXHOME on coordinator, standby coordinator, and all "
    "segment hosts\n"
    "  migrate     Migrates configurations from older installations of TUVO\n"
    "  prepare     Prepares a new base directory specified by the $TUVO_BASE environment variable\n"
    "  register    Install TUVO extension under $HXHOME on coordinator, standby coordinator, and all segment hosts\n"
    "  reload      Reload the TUVO caches on coordinator, standby coordinator, and all segment hosts for profiles and "
    "terminate all related queries.\n"
    "  reset       (deprecated) No operation\n"
    "  restart     Restart the TUVO server on coordinator, standby coordinator, and all segment hosts\n"
    "  start       Start the TUVO server instances on coordinator, standby coordinator, and all segment hosts\n"
    "  status      Get status of TUVO servers on coordinator, standby coordinator, and all segment hosts\n"
    "  stop        Stop the TUVO server instances on coordinator, standby coordinator, and all segment hosts\n"
    "  sync        Sync TUVO configs from coordinator to standby coordinator and all segment hosts. Use --delete to "
    "delete extraneous remote files\n"
    "\n"
    "Flags:\n"
    "  -h, --help   help for cluster\n"
    "\n"
    "Use \"tuvo cluster [command] --help\" for more information about a command.\n"
    "\n";

// Help puts the description in front of the usage. An error prints clusterUsage without it, so the
// two constants must stay separate.
const std::string clusterHelp = "Perform <command> on each segment host in the cluster\n\n" + clusterUsage;

// A command with no subcommands has neither a command list nor the closing "Use ..." line.
const std::string startUsage = usageLines +
                               "\n"
                               "Flags:\n"
                               "  -h, --help   help for start\n"
                               "\n";

// Flags are sorted by their long names. The word "string" marks a flag that takes a value; --auto
// is a switch and has none.
const std::string reloadUsage = usageLines +
                                "\n"
                                "Flags:\n"
                                "  -a, --auto             auto confirm the action of reload\n"
                                "  -h, --help             help for reload\n"
                                "  -p, --profile string   profile that TUVO uses to access the data\n"
                                "  -s, --server string    the name of a directory residing in $TUVO_BASE/servers/\n"
                                "\n";

// An unknown command is followed by this single hint, whereas a flag error is followed by the
// whole usage text.
const std::string unknownCommand = "Run 'tuvo --help' for usage.\n";
const std::string unknownClusterCommand = "Run 'tuvo cluster --help' for usage.\n";

// The tables fill this by position, so the order status, out, err must not change.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// The tuvo tree as start-up builds it, minus the logger; the cluster
// commands' actions are replaced by a recorder so that a recognised command
// can be checked in-process.
class TuvoTree : public ::testing::Test {
 protected:
  // The recorder goes in last because it replaces actions on the commands the calls above have set
  // up. It captures this fixture while commandTable is global, so a tree must not be run once its
  // test has ended; the next SetUp builds another.
  void SetUp() override {
    initializePackageVariables();
    attachCommandsAndFlags();
    configureRootCommand();
    for (CommandNode* clusterCommand : commandTable.ClusterCommands()) {
      clusterCommand->SetAction([this](CommandNode& self, const std::vector<std::string>& args) {
        ran = self.Name();
        ranWith = args;
      });
    }
  }

  // Each call has its own streams, but the tree is the one from the last SetUp. By default
  // standard error counts as a file or pipe, so typed words appear in it unchanged.
  Outcome run(const std::vector<std::string>& args, bool errIsTerminal = false) {
    testsupport::MemoryStream out;
    testsupport::MemoryStream err;
    const int status = commandTable.rootCmd->Execute(args, out, err, errIsTerminal);
    return {status, out.Text(), err.Text()};
  }

  // Empty means that no action has run. It is not reset between calls to run, so a test that
  // expects several actions has to clear it itself.
  std::string ran;
  std::vector<std::string> ranWith;
};

// Both the order and the number of entries are fixed here: a command added to or moved in the
// table needs the same change in this list.
TEST_F(TuvoTree, TheTableHoldsTheElevenClusterCommandsInTheOrderTheyAreAttached) {
  std::vector<std::string> names;
  for (const CommandNode* node : commandTable.ClusterCommands()) {
    names.push_back(node->Name());
    EXPECT_EQ(node->Parent(), commandTable.clusterCmd.get()) << node->Name();
  }
  EXPECT_EQ(names, (std::vector<std::string>{"init", "start", "stop", "status", "sync", "reset", "register", "restart",
                                             "prepare", "migrate", "reload"}));
  // The list above only shows that some entry is called "start"; this ties the named member to it.
  EXPECT_EQ(commandTable.startCmd->Name(), "start");
  EXPECT_EQ(commandTable.clusterCmd->Parent(), commandTable.rootCmd.get());
}

struct OutputCase {
  std::vector<std::string> args;
  Outcome expected;
};

// Covers every way a command line can end without an action. Help and version requests succeed on
// standard output, and errors give status 1 with standard error only. A lone "no-help" after tuvo
// succeeds and prints nothing, but after cluster it is an unknown command like any other.
TEST_F(TuvoTree, HelpVersionAndParserErrorsAreFramedExactly) {
  // The first problem from the left is reported: "stpo --bogus" fails on the word, "--bogus stpo"
  // on the flag. Asking for help does not excuse a wrong word, so "-h stpo" fails as well. After
  // "--" a word is no longer taken as a command name, and cluster shows its help. Names are
  // case-sensitive, and an empty word is an unknown command too.
  const std::vector<OutputCase> cases = {
      {{"--version"}, {0, "TUVO version 6.18.0\n", ""}},
      {{"-v"}, {0, "TUVO version 6.18.0\n", ""}},
      {{}, {0, rootHelp, ""}},
      {{"-h"}, {0, rootHelp, ""}},
      {{"--help"}, {0, rootHelp, ""}},
      {{"cluster"}, {0, clusterHelp, ""}},
      {{"cluster", "-h"}, {0, clusterHelp, ""}},
      {{"cluster", "--", "stpo"}, {0, clusterHelp, ""}},
      {{"cluster", "start", "-h"},
       {0,
        "Start the TUVO server instances on coordinator, standby coordinator, and all segment hosts\n\n" + startUsage,
        ""}},
      {{"cluster", "reload", "--help"},
       {0,
        "Reload the TUVO caches on coordinator, standby coordinator, and all segment hosts for profiles and terminate "
        "all related queries.\n\n" +
            reloadUsage,
        ""}},
      {{"no-help"}, {0, "", ""}},
      {{"help"}, {1, "", "Error: unknown command \"help\" for \"tuvo\"\n" + unknownCommand}},
      {{"nosuch", "cluster"}, {1, "", "Error: unknown command \"nosuch\" for \"tuvo\"\n" + unknownCommand}},
      {{"-h", "start"}, {1, "", "Error: unknown command \"start\" for \"tuvo\"\n" + unknownCommand}},
      // A word after cluster that names no cluster command fails as one after tuvo does.
      {{"cluster", "stpo"}, {1, "", "Error: unknown command \"stpo\" for \"tuvo cluster\"\n" + unknownClusterCommand}},
      {{"cluster", "stpo", "extra"},
       {1, "", "Error: unknown command \"stpo\" for \"tuvo cluster\"\n" + unknownClusterCommand}},
      {{"cluster", "help", "start"},
       {1, "", "Error: unknown command \"help\" for \"tuvo cluster\"\n" + unknownClusterCommand}},
      {{"cluster", "no-help"},
       {1, "", "Error: unknown command \"no-help\" for \"tuvo cluster\"\n" + unknownClusterCommand}},
      {{"cluster", "-h", "stpo"},
       {1, "", "Error: unknown command \"stpo\" for \"tuvo cluster\"\n" + unknownClusterCommand}},
      {{"cluster", "stpo", "--bogus"},
       {1, "", "Error: unknown command \"stpo\" for \"tuvo cluster\"\n" + unknownClusterCommand}},
      {{"cluster", "Start"},
       {1, "", "Error: unknown command \"Start\" for \"tuvo cluster\"\n" + unknownClusterCommand}},
      {{"cluster", ""}, {1, "", "Error: unknown command \"\" for \"tuvo cluster\"\n" + unknownClusterCommand}},
      {{"cluster", "--bogus"}, {1, "", "Error: unknown flag: --bogus\n" + clusterUsage}},
      {{"cluster", "--bogus", "stpo"}, {1, "", "Error: unknown flag: --bogus\n" + clusterUsage}},
      {{"--bogus"}, {1, "", "Error: unknown flag: --bogus\n" + rootHelp}},
      {{"cluster", "--version"}, {1, "", "Error: unknown flag: --version\n" + clusterUsage}},
      {{"cluster", "-v"}, {1, "", "Error: unknown shorthand flag: 'v' in -v\n" + clusterUsage}},
      {{"cluster", "start", "--delete"}, {1, "", "Error: unknown flag: --delete\n" + startUsage}},
      {{"cluster", "--delete", "sync"}, {1, "", "Error: unknown flag: --delete\n" + clusterUsage}},
      {{"cluster", "-p", "x", "reload"}, {1, "", "Error: unknown shorthand flag: 'p' in -p\n" + clusterUsage}},
      {{"cluster", "reload", "--profile"}, {1, "", "Error: flag needs an argument: --profile\n" + reloadUsage}},
      {{"cluster", "reload", "-a", "-s"}, {1, "", "Error: flag needs an argument: 's' in -s\n" + reloadUsage}},
      {{"cluster", "reload", "--auto=maybe"},
       {1, "", "Error: invalid argument \"maybe\" for \"--auto\" flag: expected true or false\n" + reloadUsage}},
  };
  // One tree serves all the cases, so nothing may linger from one run to the next. The empty
  // command line comes right after "-v" and must show help, not the version again.
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Outcome got = run(c.args);
    EXPECT_EQ(got.status, c.expected.status);
    EXPECT_EQ(got.out, c.expected.out);
    EXPECT_EQ(got.err, c.expected.err);
    EXPECT_EQ(ran, "") << "no action may run for help, version or errors";
  }
}

// A word from the command line in an error line cannot drive the
// terminal (retitle the window, erase the line): there its controls show
// as \xHH; a file or pipe gets the bytes as typed.
TEST_F(TuvoTree, ParserErrorsShowTheControlsOfTypedWordsOnlyOnATerminal) {
  // An escape sequence that sets a terminal's window title: ESC, then "]2;", the text, and BEL to
  // end it.
  const std::string title = "\x1b]2;owned\x07";
  // The doubled backslashes make this plain text: each control byte becomes four printable
  // characters, and the rest is unchanged.
  const std::string shown = "\\x1b]2;owned\\x07";
  struct Case {
    std::vector<std::string> args;
    std::string typed;  // the error line with the word as typed, less "Error: "
    std::string onTerminal;
    std::string rest;
  };
  // The words reach the message by different routes: as a command, a long flag, a shorthand and a
  // flag's value. In "-h" followed by the title, h is a known shorthand, so the error names the
  // ESC after it, once alone and once within the whole word. Both places must be escaped.
  const std::vector<Case> cases = {
      {{"cluster", "st" + title},
       "unknown command \"st" + title + "\" for \"tuvo cluster\"",
       "unknown command \"st" + shown + "\" for \"tuvo cluster\"",
       unknownClusterCommand},
      {{title},
       "unknown command \"" + title + "\" for \"tuvo\"",
       "unknown command \"" + shown + "\" for \"tuvo\"",
       unknownCommand},
      {{"cluster", "--x" + title}, "unknown flag: --x" + title, "unknown flag: --x" + shown, clusterUsage},
      {{"cluster", "-h" + title},
       "unknown shorthand flag: '\x1b' in -h" + title,
       "unknown shorthand flag: '\\x1b' in -h" + shown,
       clusterUsage},
      {{"cluster", "reload", "--auto=" + title},
       "invalid argument \"" + title + "\" for \"--auto\" flag: expected true or false",
       "invalid argument \"" + shown + "\" for \"--auto\" flag: expected true or false",
       reloadUsage},
      // A multibyte word and a tab are left as they are.
      {{"cluster", "stärt\tx"},
       "unknown command \"stärt\tx\" for \"tuvo cluster\"",
       "unknown command \"stärt\tx\" for \"tuvo cluster\"",
       unknownClusterCommand},
  };
  for (const Case& c : cases) {
    // The same words are run both ways, so that escaping everywhere fails as surely as escaping
    // nowhere.
    for (bool terminal : {false, true}) {
      SCOPED_TRACE(::testing::PrintToString(c.args) + (terminal ? " on a terminal" : " into a pipe"));
      const Outcome got = run(c.args, terminal);
      EXPECT_EQ(got.status, 1);
      EXPECT_EQ(got.out, "");
      // Only the error line depends on the terminal; the hint or usage text after it is the same
      // in both runs.
      EXPECT_EQ(got.err, "Error: " + (terminal ? c.onTerminal : c.typed) + "\n" + c.rest);
    }
  }
}

// Filled by position as well. The last four fields are the values expected in the global flag
// variables after the run, including those of flags the command does not have.
struct FlagCase {
  std::vector<std::string> args;
  std::string command;
  std::vector<std::string> positional;
  bool deleteOnSync;
  std::string profile;
  std::string server;
  bool autoConfirm;
};

// A shorthand value may be the next word or be joined on, as in "-px". In "-ap x" the switch a
// takes no value, so p follows in the same group and takes x. After "--" even "-d" is an ordinary
// word, and in "stop start" the second name is just a word handed to stop.
TEST_F(TuvoTree, FlagFormsSetTheirVariablesAndExtraWordsReachTheAction) {
  // args, command run, words handed to it, --delete, --profile, --server, --auto
  const std::vector<FlagCase> cases = {
      {{"cluster", "reload", "--profile=x"}, "reload", {}, false, "x", "", false},
      {{"cluster", "reload", "--profile", "x"}, "reload", {}, false, "x", "", false},
      {{"cluster", "reload", "-p", "x"}, "reload", {}, false, "x", "", false},
      {{"cluster", "reload", "-px"}, "reload", {}, false, "x", "", false},
      {{"cluster", "reload", "--profile="}, "reload", {}, false, "", "", false},
      {{"cluster", "reload", "-s", "web", "--auto", "-p", "x"}, "reload", {}, false, "x", "web", true},
      {{"cluster", "reload", "-ap", "x"}, "reload", {}, false, "x", "", true},
      {{"cluster", "reload", "--auto=false"}, "reload", {}, false, "", "", false},
      {{"cluster", "sync", "--delete"}, "sync", {}, true, "", "", false},
      {{"cluster", "sync", "-d"}, "sync", {}, true, "", "", false},
      {{"cluster", "sync"}, "sync", {}, false, "", "", false},
      {{"cluster", "start", "now", "please"}, "start", {"now", "please"}, false, "", "", false},
      {{"cluster", "start", "--", "-d"}, "start", {"-d"}, false, "", "", false},
      {{"cluster", "stop", "start"}, "stop", {"start"}, false, "", "", false},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    SetUp();  // a fresh tree resets every flag to its default
    const Outcome got = run(c.args);
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out + got.err, "");
    EXPECT_EQ(ran, c.command);
    EXPECT_EQ(ranWith, c.positional);
    EXPECT_EQ(DeleteOnSync, c.deleteOnSync);
    EXPECT_EQ(ReloadProfileName, c.profile);
    EXPECT_EQ(ReloadServerName, c.server);
    EXPECT_EQ(ReloadAutoConfirm, c.autoConfirm);
    // Several cases in a row run reload, so a name left over would hide a command that never ran.
    // The word list needs no clearing, since the recorder overwrites it on each run.
    ran.clear();
  }
}

// The framing rules on a tree whose names are longer than the column's
// minimum and which has a help topic.
TEST(CommandTree, NameColumnGrowsWithTheLongestSiblingAndTopicsAreListedApart) {
  // The root has an empty description, so its help begins directly with the usage lines.
  CommandNode root("tool", "");
  CommandNode longName("a-rather-long-name", "does things");
  CommandNode shortName("go", "goes");
  CommandNode topic("topic", "read me");
  CommandNode hidden("secret", "not listed");
  // The topic is left out on purpose: having no action is what makes it a help topic and not a
  // command. The hidden command does get one, so only SetHidden can keep it off the list.
  for (CommandNode* child : {&shortName, &longName, &hidden}) {
    child->SetAction([](CommandNode&, const std::vector<std::string>&) {});
  }
  hidden.SetHidden(true);
  for (CommandNode* child : {&topic, &shortName, &longName, &hidden}) root.AddCommand(*child);
  // The root has no action either, so running it without words prints this usage text and
  // succeeds.
  root.SetUsageFunc(usageText);

  testsupport::MemoryStream out;
  testsupport::MemoryStream err;
  EXPECT_EQ(root.Execute({}, out, err), 0);
  // The longest name has 18 characters, so descriptions start after 18 plus one space, also in the
  // separate list of topics. The commands come out sorted, although "go" was added first.
  EXPECT_EQ(out.Text(), usageLines +
                            "\n"
                            "List of Commands:\n"
                            "  a-rather-long-name does things\n"
                            "  go                 goes\n"
                            "\n"
                            "Flags:\n"
                            "  -h, --help   help for tool\n"
                            "\n"
                            "Additional help topics:\n"
                            "  topic              read me\n"
                            "\n"
                            "Use \"tool [command] --help\" for more information about a command.\n"
                            "\n");
  EXPECT_EQ(err.Text(), "");
}

}  // namespace
}  // namespace cmd
