// Values that would change a shell command if written into it as they
// stand: quotes, substitutions, operators, blanks, globs, option-like and
// assignment-like words. Each would-be command touches $MARK, the marker
// file that must never appear. None is empty and none holds '/', so each
// can also name a folder.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

inline const std::vector<std::string>& HostileValues() {
  static const std::vector<std::string> values = {
      "x'; touch $MARK; '",
      "$(touch $MARK)",
      "`touch $MARK`",
      "a\ntouch $MARK",
      "a; touch $MARK",
      "a && touch $MARK",
      "a | touch $MARK",
      "> $MARK",
      "a  b\tc",
      "-rf",
      "--help",
      "*",
      "~root",
      "X=1",
      "a=b c",
      "'",
      "''",
      "\\",
      "a\\'b",
      "\"$MARK\"",
      "#x",
      "$MARK",
      "{a,b}",
      "!!",
      "caf\xc3\xa9",
  };
  return values;
}

}  // namespace testsupport
