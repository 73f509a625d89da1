// The command tree of the command line: nested commands, each with its own
// flags, one-line help, optional action and subcommands.
//
// It is our own rather than CLI11 because this command line needs parser
// behaviour that CLI11's formatter and error paths do not give exactly: a parent
// without action that shows its help when no command follows it, a hidden
// help command that replaces the usual "help", a usage text laid out to the
// byte (name column padding included), and flags strictly local to the
// command that defines them.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmd/flag_set.h"
#include "operating/system.h"

namespace cmd {

// One command of the command line, a node of the tree; the catalogue record
// that a cluster command runs is a `command` (catalogue.h).
class CommandNode {
 public:
  // Runs a recognised command with the words that are neither command names
  // nor flags.
  using Action = std::function<void(CommandNode& self, const std::vector<std::string>& args)>;
  // Builds the usage text of a command.
  using UsageFunc = std::function<std::string(const CommandNode& command)>;

  CommandNode(std::string name, std::string shortHelp);
  CommandNode(const CommandNode&) = delete;
  CommandNode& operator=(const CommandNode&) = delete;

  const std::string& Name() const { return name_; }
  const std::string& ShortHelp() const { return shortHelp_; }
  bool Hidden() const { return hidden_; }
  void SetHidden(bool hidden) { hidden_ = hidden; }
  bool HasAction() const { return static_cast<bool>(action_); }
  void SetAction(Action action) { action_ = std::move(action); }

  // Attaches a child; the caller keeps it alive as long as this command.
  void AddCommand(CommandNode& child);
  const CommandNode* Parent() const { return parent_; }
  // "tuvo", "tuvo cluster", ...: the names from the root down.
  std::string CommandPath() const;

  // This command's own flags; every command also has -h/--help.
  FlagSet& Flags() { return flags_; }
  const FlagSet& Flags() const { return flags_; }

  // With a version text and the version switch defined, that switch makes
  // the command print the version output: the template filled with the
  // version text (printf style, one %s).
  void SetVersion(std::string version) { version_ = std::move(version); }
  void SetVersionTemplate(std::string format) { versionTemplate_ = std::move(format); }
  void DefineVersionFlag(const std::string& longName, const std::string& shortName, const std::string& help);

  // Replaces the usual help command by the given one, attached as a child
  // when the command line is run.
  void SetHelpCommand(std::unique_ptr<CommandNode> helpCommand) { helpCommand_ = std::move(helpCommand); }
  // Sets the usage text for this command and every command below it.
  void SetUsageFunc(UsageFunc usage) { usage_ = std::move(usage); }

  // Children that are listed as commands: not hidden, and with an action or
  // listed children of their own. Sorted by name.
  std::vector<const CommandNode*> AvailableSubcommands() const;
  // Children that are not hidden and have neither an action nor children.
  std::vector<const CommandNode*> HelpTopics() const;
  bool HasAvailableSubcommands() const { return !AvailableSubcommands().empty(); }
  // Width of the name column when listed under the parent: the longest
  // name among the parent's children, but at least 11.
  std::size_t NamePadding() const;

  std::string UsageString() const;
  // The one-line help (trailing white space removed) and an empty line,
  // when there is one; then the usage text when the command has an action
  // or children that are not hidden.
  std::string HelpString() const;

  // Runs the command line given as the words after the program name,
  // starting at this command. Help and version output go to `out`; parser
  // errors go to `err` as "Error: <message>" followed by a pointer to help
  // (a word that names no subcommand of a command that has them) or the
  // usage text of the command being run (flag errors). Returns 0 for help,
  // version output and a finished action, and 1 for a parser error. When
  // err is a terminal, the error line shows the controls of the words it
  // quotes from the command line as \xHH, so that they cannot act there.
  // Each text is written whole, at once; a failed write is not reported.
  int Execute(const std::vector<std::string>& args, operating::WriteCloser& out, operating::WriteCloser& err,
              bool errIsTerminal = false);

 private:
  struct Found {
    CommandNode* command;
    std::vector<std::string> rest;           // the words minus the command names
    std::optional<std::string> unknownWord;  // a word that named no child
  };
  Found find(const std::vector<std::string>& args);
  CommandNode* child(const std::string& name) const;

  std::string name_;
  std::string shortHelp_;
  bool hidden_ = false;
  Action action_;
  CommandNode* parent_ = nullptr;
  std::vector<CommandNode*> children_;
  FlagSet flags_;
  bool helpRequested_ = false;
  bool versionRequested_ = false;
  std::string version_;
  std::string versionTemplate_ = "%s\n";
  std::unique_ptr<CommandNode> helpCommand_;
  UsageFunc usage_;
};

}  // namespace cmd
