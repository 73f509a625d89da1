/*
 * Builds a command's help as one string, adding each optional part only when the command has
 * something to show in it. Subcommands and help topics share one line builder, so both lists have
 * the same layout.
 */
#include "cmd/usage_text.h"

#include <algorithm>
#include <vector>

namespace cmd {

namespace {

std::string commandLines(const std::vector<const CommandNode*>& commands) {
  std::string lines;
  for (const CommandNode* listed : commands) {
    std::string name = listed->Name();
    // The max keeps a long name whole, since resize to a smaller size would cut it. A 5-letter
    // name with a padding of 8 gets 3 blanks here, then the separating one.
    name.resize(std::max(name.size(), listed->NamePadding()), ' ');
    lines += "  " + name + " " + listed->ShortHelp() + "\n";
  }
  return lines;
}

}  // namespace

std::string usageText(const CommandNode& command) {
  std::string text =
      "Usage: tuvo cluster <command>\n"
      "       tuvo cluster {-h | --help}\n";

  const std::vector<const CommandNode*> subcommands = command.AvailableSubcommands();
  if (!subcommands.empty()) text += "\nList of Commands:\n" + commandLines(subcommands);

  if (!command.Flags().Empty()) text += "\nFlags:\n" + command.Flags().DescriptionLines();

  // Flags are never inherited in this tree, so there is no global flag part.

  const std::vector<const CommandNode*> topics = command.HelpTopics();
  if (!topics.empty()) text += "\nAdditional help topics:\n" + commandLines(topics);

  if (!subcommands.empty()) {
    text += "\nUse \"" + command.CommandPath() + " [command] --help\" for more information about a command.\n";
  }
  return text + "\n";
}

}  // namespace cmd
