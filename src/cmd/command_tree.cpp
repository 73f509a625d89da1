#include "cmd/command_tree.h"

#include <algorithm>

#include <fmt/printf.h>

#include "util/trim_space.h"
#include "util/visible_controls.h"

namespace cmd {

namespace {

constexpr std::size_t minimumNamePadding = 11;

// How many words a flag word takes while command names are looked for: two
// when it is a text flag of the command whose value is the next word, none
// when the command does not know the flag (the search stops there, so a
// flag is never taken past the command it belongs to).
std::size_t wordsTakenByFlag(const FlagSet& flags, const std::string& word) {
  // The position of the equals sign counts the two dashes, so they are subtracted: in "--port=80"
  // it is 6, the length is 4 and the name is "port". Without an equals sign the name runs to the
  // end of the word.
  if (word.rfind("--", 0) == 0) {
    const std::size_t equals = word.find('=');
    const std::size_t nameLength = equals == std::string::npos ? std::string::npos : equals - 2;
    const FlagSet::Flag* flag = flags.FindLong(word.substr(2, nameLength));
    if (flag == nullptr) return 0;
    return flag->kind == FlagSet::Kind::Text && equals == std::string::npos ? 2 : 1;
  }
  // Letters can be bundled, and the first text flag claims the rest of the word as its value. If p
  // is a text flag and h a switch, "-p80" takes one word, while "-p" and "-hp" take two.
  for (std::size_t at = 1; at < word.size(); ++at) {
    const FlagSet::Flag* flag = flags.FindShort(word[at]);
    if (flag == nullptr) return 0;
    if (flag->kind == FlagSet::Kind::Text) return at + 1 == word.size() ? 2 : 1;
  }
  return 1;
}

// A lone "-" does not count as a flag, so find treats it as a possible command name.
bool isFlagWord(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

// Help and errors are the last thing this command line writes before it
// ends: a write that fails has no one left to tell.
void write(operating::WriteCloser& stream, const std::string& text) { (void)stream.Write(text); }

}  // namespace

CommandNode::CommandNode(std::string name, std::string shortHelp)
    : name_(std::move(name)), shortHelp_(std::move(shortHelp)) {
  // The flag set keeps the address of this member, one reason a node must not be copied. The text
  // reads name_ because the parameter has already been moved from.
  flags_.Switch(&helpRequested_, "help", "h", false, "help for " + name_);
}

void CommandNode::AddCommand(CommandNode& child) {
  child.parent_ = this;
  children_.push_back(&child);
}

std::string CommandNode::CommandPath() const {
  return parent_ == nullptr ? name_ : parent_->CommandPath() + " " + name_;
}

void CommandNode::DefineVersionFlag(const std::string& longName, const std::string& shortName,
                                    const std::string& help) {
  flags_.Switch(&versionRequested_, longName, shortName, false, help);
}

// Hidden children are matched too: hiding a command removes it from listings but leaves it
// runnable.
CommandNode* CommandNode::child(const std::string& name) const {
  for (CommandNode* candidate : children_) {
    if (candidate->name_ == name) return candidate;
  }
  return nullptr;
}

std::vector<const CommandNode*> CommandNode::AvailableSubcommands() const {
  std::vector<const CommandNode*> listed;
  for (const CommandNode* candidate : children_) {
    // The test recurses, so a group without an action is listed only if something listable lies
    // below it.
    if (!candidate->hidden_ && (candidate->HasAction() || candidate->HasAvailableSubcommands())) {
      listed.push_back(candidate);
    }
  }
  std::sort(listed.begin(), listed.end(),
            [](const CommandNode* a, const CommandNode* b) { return a->name_ < b->name_; });
  return listed;
}

std::vector<const CommandNode*> CommandNode::HelpTopics() const {
  std::vector<const CommandNode*> topics;
  for (const CommandNode* candidate : children_) {
    // A child without an action whose children are all hidden appears neither here nor among the
    // available subcommands.
    if (!candidate->hidden_ && !candidate->HasAction() && candidate->children_.empty()) topics.push_back(candidate);
  }
  std::sort(topics.begin(), topics.end(),
            [](const CommandNode* a, const CommandNode* b) { return a->name_ < b->name_; });
  return topics;
}

std::size_t CommandNode::NamePadding() const {
  std::size_t longest = name_.size();
  if (parent_ != nullptr) {
    // Hidden siblings count towards the width as well.
    for (const CommandNode* sibling : parent_->children_) longest = std::max(longest, sibling->name_.size());
  }
  return std::max(longest, minimumNamePadding);
}

std::string CommandNode::UsageString() const {
  // The nearest usage function on the way up wins, and it receives the command being described,
  // not the ancestor that holds the function.
  for (const CommandNode* at = this; at != nullptr; at = at->parent_) {
    if (at->usage_) return at->usage_(*this);
  }
  return "Usage: " + CommandPath() + " [flags]\n\nFlags:\n" + flags_.DescriptionLines();
}

std::string CommandNode::HelpString() const {
  std::string text;
  const std::string shortHelp(util::TrimTrailingSpace(shortHelp_));
  if (!shortHelp.empty()) text += shortHelp + "\n\n";
  const bool hasVisibleChild =
      std::any_of(children_.begin(), children_.end(), [](const CommandNode* c) { return !c->hidden_; });
  if (HasAction() || hasVisibleChild) text += UsageString();
  return text;
}

CommandNode::Found CommandNode::find(const std::vector<std::string>& args) {
  Found found{this, args, std::nullopt};
  for (;;) {
    std::size_t at = 0;
    // Flags ahead of a command name are stepped over but stay in the list. For "cluster -h start"
    // the search ends at start with "-h" left, so help is shown for start.
    while (at < found.rest.size() && found.rest[at] != "--" && isFlagWord(found.rest[at])) {
      const std::size_t taken = wordsTakenByFlag(found.command->flags_, found.rest[at]);
      if (taken == 0) return found;
      at += taken;
    }
    // The index can pass the end when a text flag is the last word and lacks its value, hence the
    // comparison with >=. A "--" ends the search for names.
    if (at >= found.rest.size() || found.rest[at] == "--") return found;
    CommandNode* next = found.command->child(found.rest[at]);
    if (next == nullptr) {
      found.unknownWord = found.rest[at];
      return found;
    }
    // Only the name goes. The next round starts again at the first word, so flags kept from before
    // are checked against the new command's set.
    found.rest.erase(found.rest.begin() + static_cast<std::ptrdiff_t>(at));
    found.command = next;
  }
}

int CommandNode::Execute(const std::vector<std::string>& args, operating::WriteCloser& out, operating::WriteCloser& err,
                         bool errIsTerminal) {
  const auto errorLine = [errIsTerminal](const std::string& line) {
    return errIsTerminal ? util::VisibleControls(line) : line;
  };
  if (helpCommand_ && std::find(children_.begin(), children_.end(), helpCommand_.get()) == children_.end()) {
    helpCommand_->SetHidden(true);
    AddCommand(*helpCommand_);
  }

  Found found = find(args);
  CommandNode& target = *found.command;
  // A command with subcommands checks the word after it: a mistyped
  // command must fail, not pass as help shown. Only a command without
  // subcommands takes extra words (and ignores them).
  if (!target.children_.empty() && found.unknownWord) {
    write(err, errorLine("Error: unknown command \"" + *found.unknownWord + "\" for \"" + target.CommandPath() + "\"") +
                   "\nRun '" + target.CommandPath() + " --help' for usage.\n");
    return 1;
  }

  target.helpRequested_ = false;
  target.versionRequested_ = false;
  auto positional = target.flags_.Parse(found.rest);
  if (!positional) {
    write(err, errorLine("Error: " + positional.error().Message()) + "\n" + target.UsageString());
    return 1;
  }

  if (target.helpRequested_) {
    write(out, target.HelpString());
    return 0;
  }
  if (!target.version_.empty() && target.versionRequested_) {
    write(out, fmt::sprintf(target.versionTemplate_, target.version_));
    return 0;
  }
  if (!target.HasAction()) {
    write(out, target.HelpString());
    return 0;
  }
  target.action_(target, *positional);
  return 0;
}

}  // namespace cmd
