// What the program says when an exception ends it: the fatal unwind's own
// text, or an internal error for any other exception (a fault of ours, such
// as a format the logger cannot fill).
#pragma once

#include <exception>
#include <string>

namespace cmd {

std::string FatalReason(const std::exception& fatal);

}  // namespace cmd
