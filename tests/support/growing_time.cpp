/*
 * Retries a timing-dependent attempt with ever longer limits, and has a bash script note its clock
 * time in a file for a later check.
 */
#include "support/growing_time.h"

#include <cstdlib>

#include <fmt/format.h>

#include "support/files.h"

namespace testsupport {

std::string WithGrowingTime(double first, const std::function<std::string(double seconds)>& attempt, double longest) {
  std::string why;
  // From 1 up to 5, the tries get 1, 2 and 4 s; first must be above zero to grow.
  for (double seconds = first; seconds <= longest; seconds *= 2) {
    why = attempt(seconds);
    if (why.empty()) return "";
    why = fmt::format("with {} s: {}", seconds, why);
  }
  return "the machine never set the scene in time; " + why;
}

// Some locales give EPOCHREALTIME a decimal comma, where strtod would stop and lose the fraction.
std::string NoteTheTime(const std::string& path) { return "echo ${EPOCHREALTIME/,/.} > " + path + "\n"; }

bool NotedWithin(const std::string& path, std::chrono::system_clock::time_point since, double seconds) {
  std::string text = ReadFile(path);
  if (text.empty()) return false;
  double noted = std::strtod(text.c_str(), nullptr);
  double start = std::chrono::duration<double>(since.time_since_epoch()).count();
  // A time noted before since, as by an earlier attempt, does not count.
  return noted >= start && noted - start < seconds;
}

}  // namespace testsupport
