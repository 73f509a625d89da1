/*
 * Holds the flags defined for one command, fills the caller's variables from the command line and
 * prints the help lines. Defining a flag stores its default through the bound pointer at once, so
 * all definitions must come before Parse, or a default would overwrite a parsed value. Parse looks
 * each flag up by long or short name and writes through the same pointers; the flag list itself
 * stays unchanged, which is why Parse can be const. The bound variables must outlive the set.
 */
#include "cmd/flag_set.h"

#include <algorithm>
#include <cstddef>

#include <fmt/format.h>

#include "util/trim_space.h"

namespace cmd {

namespace {

using operating::Error;

// A switch given a value: only the plain spellings of on and off.
operating::Result<bool> parseSwitchValue(const std::string& value, const std::string& shownName) {
  if (value == "true" || value == "1") return true;
  if (value == "false" || value == "0") return false;
  return Error(fmt::format("invalid argument \"{}\" for \"{}\" flag: expected true or false", value, shownName));
}

// A flag may be defined without a variable; it is then still recognised and checked, but its value
// goes nowhere.
void setSwitch(const FlagSet::Flag& flag, bool value) {
  if (flag.switchTarget != nullptr) *flag.switchTarget = value;
}

void setText(const FlagSet::Flag& flag, const std::string& value) {
  if (flag.textTarget != nullptr) *flag.textTarget = value;
}

// The flag column of a description line: "-p, --profile string".
std::string flagColumn(const FlagSet::Flag& flag) {
  // Four blanks take the place of "-p, ", so that the long names line up whether or not a flag has
  // a letter.
  std::string column = flag.shortName.empty() ? "    " : "-" + flag.shortName + ", ";
  column += "--" + flag.longName;
  if (flag.kind == FlagSet::Kind::Text) column += " string";
  return column;
}

}  // namespace

void FlagSet::Switch(bool* target, const std::string& longName, const std::string& shortName, bool defaultValue,
                     const std::string& help) {
  if (target != nullptr) *target = defaultValue;
  flags_.push_back(Flag{longName, shortName, Kind::Switch, help, target, nullptr});
}

void FlagSet::Text(std::string* target, const std::string& longName, const std::string& shortName,
                   const std::string& defaultValue, const std::string& help) {
  if (target != nullptr) *target = defaultValue;
  flags_.push_back(Flag{longName, shortName, Kind::Text, help, nullptr, target});
}

// The pointer leads into flags_, so defining another flag may invalidate it. Of two flags with the
// same name the first defined is found.
const FlagSet::Flag* FlagSet::FindLong(const std::string& name) const {
  for (const Flag& flag : flags_) {
    if (flag.longName == name) return &flag;
  }
  return nullptr;
}

const FlagSet::Flag* FlagSet::FindShort(char letter) const {
  for (const Flag& flag : flags_) {
    if (flag.shortName.size() == 1 && flag.shortName[0] == letter) return &flag;
  }
  return nullptr;
}

// Variables are written as the words are read, so an error leaves the flags before it already set.
operating::Result<std::vector<std::string>> FlagSet::Parse(const std::vector<std::string>& words) const {
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "--") {
      positional.insert(positional.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
      break;
    }
    // A lone "-" and an empty word count as positional, and flags may still follow them.
    if (word.size() < 2 || word[0] != '-') {
      positional.push_back(word);
      continue;
    }

    if (word[1] == '-') {
      const std::size_t equals = word.find('=');
      // The name starts after the two dashes: in "--profile=dev" the '=' is at 9, so 7 characters
      // are taken.
      const std::string name = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
      const Flag* flag = FindLong(name);
      if (flag == nullptr) return Error("unknown flag: --" + name);
      if (flag->kind == Kind::Switch) {
        // A switch never takes the next word as its value; "--name false" turns it on and leaves
        // "false" positional.
        if (equals == std::string::npos) {
          setSwitch(*flag, true);
        } else {
          auto value = parseSwitchValue(word.substr(equals + 1), "--" + name);
          if (!value) return value.error();
          setSwitch(*flag, *value);
        }
      } else if (equals != std::string::npos) {
        setText(*flag, word.substr(equals + 1));
      } else if (i + 1 < words.size()) {
        // The next word is taken whatever it looks like, even "--" or another flag; advancing i
        // keeps it from being read again.
        setText(*flag, words[++i]);
      } else {
        return Error("flag needs an argument: --" + name);
      }
      continue;
    }

    // One or more letters after a single dash.
    for (std::size_t at = 1; at < word.size(); ++at) {
      const char letter = word[at];
      const Flag* flag = FindShort(letter);
      if (flag == nullptr) return Error(fmt::format("unknown shorthand flag: '{}' in {}", letter, word));
      std::string rest = word.substr(at + 1);
      if (flag->kind == Kind::Switch) {
        // For "-ad", a is set with "d" left over and the loop goes on to d; for "-a=false" the
        // rest is the value and ends the word.
        if (!rest.empty() && rest[0] == '=') {
          auto value = parseSwitchValue(rest.substr(1), std::string("-") + letter);
          if (!value) return value.error();
          setSwitch(*flag, *value);
          break;
        }
        setSwitch(*flag, true);
        continue;
      }
      if (!rest.empty()) {
        // A text flag swallows the rest of its word: "-pdev" and "-p=dev" both give "dev", and
        // only one leading '=' is dropped.
        setText(*flag, rest[0] == '=' ? rest.substr(1) : rest);
      } else if (i + 1 < words.size()) {
        setText(*flag, words[++i]);
      } else {
        return Error(fmt::format("flag needs an argument: '{}' in {}", letter, word));
      }
      break;
    }
  }
  return positional;
}

std::string FlagSet::DescriptionLines() const {
  std::vector<const Flag*> sorted;
  for (const Flag& flag : flags_) sorted.push_back(&flag);
  std::sort(sorted.begin(), sorted.end(), [](const Flag* a, const Flag* b) { return a->longName < b->longName; });

  std::size_t width = 0;
  for (const Flag* flag : sorted) width = std::max(width, flagColumn(*flag).size());

  std::string lines;
  for (const Flag* flag : sorted) {
    const std::string column = flagColumn(*flag);
    // Pads to the widest column plus three: beside "-p, --profile string" (20 characters), "
    // --delete" (12) gets 11 blanks. Trimming then removes the padding of a flag without help
    // text.
    const std::string line = "  " + column + std::string(width - column.size() + 3, ' ') + flag->help;
    lines += util::TrimTrailingSpace(line);
    lines += '\n';
  }
  return lines;
}

}  // namespace cmd
