// The flags of one command: switches and texts with a long and an optional
// one-letter name, each bound to a variable of the caller. A flag set
// belongs to exactly one command; nothing is inherited.
#pragma once

#include <string>
#include <vector>

#include "operating/error.h"

namespace cmd {

class FlagSet {
 public:
  enum class Kind { Switch, Text };

  struct Flag {
    std::string longName;
    std::string shortName;  // one letter, or empty
    Kind kind = Kind::Switch;
    std::string help;
    bool* switchTarget = nullptr;
    std::string* textTarget = nullptr;
  };

  // Defines a switch and sets its variable to the default at once, as the
  // value stands until the command line says otherwise.
  void Switch(bool* target, const std::string& longName, const std::string& shortName, bool defaultValue,
              const std::string& help);
  void Text(std::string* target, const std::string& longName, const std::string& shortName,
            const std::string& defaultValue, const std::string& help);

  const Flag* FindLong(const std::string& name) const;
  const Flag* FindShort(char letter) const;
  bool Empty() const { return flags_.empty(); }

  // Reads --name, --name=value, --name value, -n value, -nvalue, -n=value and
  // runs of switches such as -ad from the words; "--" ends the flags. Sets
  // the bound variables and returns the words that are no flags, in order.
  operating::Result<std::vector<std::string>> Parse(const std::vector<std::string>& words) const;

  // One description line per flag, sorted by long name, without trailing
  // white space, e.g. "  -p, --profile string   profile to use".
  std::string DescriptionLines() const;

 private:
  std::vector<Flag> flags_;
};

}  // namespace cmd
