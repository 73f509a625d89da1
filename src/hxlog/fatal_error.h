// The exception of the fatal unwind (cmd's Interrupted, the end of an
// interrupted run, is the program's only other one): thrown so that the
// callers' clean-ups run, and caught at the top, which writes its text to
// standard error and ends the process with status 2.
#pragma once

#include <stdexcept>
#include <string>

namespace hxlog {

class FatalError : public std::runtime_error {
 public:
  explicit FatalError(const std::string& text) : std::runtime_error(text) {}
};

inline constexpr int FatalExitStatus = 2;

}  // namespace hxlog
