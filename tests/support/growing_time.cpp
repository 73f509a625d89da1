#include "support/growing_time.h"

#include <fmt/format.h>

namespace testsupport {

std::string WithGrowingTime(double first, const std::function<std::string(double seconds)>& attempt, double longest) {
  std::string why;
  for (double seconds = first; seconds <= longest; seconds *= 2) {
    why = attempt(seconds);
    if (why.empty()) return "";
    why = fmt::format("with {} s: {}", seconds, why);
  }
  return "the machine never set the scene in time; " + why;
}

}  // namespace testsupport
