// Semantic versions (major.minor.patch with optional pre-release and build
// identifiers), their precedence, and the ranges that version questions are
// asked in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "operating/error.h"

namespace util {

struct SemanticVersion {
  std::uint64_t Major = 0;
  std::uint64_t Minor = 0;
  std::uint64_t Patch = 0;
  std::vector<std::string> Pre;
  std::vector<std::string> Build;
};

// Semantic Versioning 2.0.0 precedence: negative, zero or positive as a
// ranks below, with or above b. Build identifiers play no part.
int ComparePrecedence(const SemanticVersion& a, const SemanticVersion& b);

// Parses "M.m.p", optionally followed by "-" pre-release and "+" build
// identifiers. Each number fits in 64 bits unsigned and has no leading zero
// unless it is "0"; anything else is an error.
operating::Result<SemanticVersion> ParseSemanticVersion(std::string_view text);

// The versions that a comparison text such as "<6" or "==6.18" stands for.
struct SemVerRange {
  enum class Kind { Below, AtLeast, Within, Exactly };
  Kind Test = Kind::Exactly;
  SemanticVersion From;  // the version the operator names, missing parts 0
  SemanticVersion To;    // for Within: the first version above the range

  bool Contains(const SemanticVersion& version) const;
};

// Turns "<", ">=" or "==" followed by a version of one, two or three
// numbers into a range; a missing part stands for every value. Any other
// text is an error.
operating::Result<SemVerRange> StringToSemVerRange(std::string_view text);

}  // namespace util
