/*
 * Reads the time limit and the fan-out from the environment into the run options. Both parsers
 * treat an unset variable as empty text, which gives 0, and the first invalid value ends the
 * reading with its error.
 */
#include "cmd/host_run_options.h"

#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>

namespace cmd {

namespace {

// Digits with at most one decimal point, at least one digit: no sign, no
// exponent, no blanks, nothing after.
bool isPlainDecimal(const std::string& text) {
  // The digit is tracked apart from the point so that "." and the empty text fail, while ".5" and
  // "5." pass.
  bool digit = false;
  bool point = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return false;
    }
  }
  return digit;
}

}  // namespace

operating::Result<double> ParseHostTimeout(const std::string& text) {
  if (text.empty()) return 0.0;
  if (!isPlainDecimal(text)) {
    return operating::Error(
        fmt::format("invalid {} \"{}\": give the seconds a host command may run, such as 30 or 2.5, or 0 for no limit",
                    HostTimeoutVariable, text));
  }
  // The check above matters here, as strtod alone would also accept signs, exponents, "inf" and
  // trailing text.
  return std::strtod(text.c_str(), nullptr);
}

operating::Result<std::size_t> ParseFanout(const std::string& text) {
  std::size_t count = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return operating::Error(
          fmt::format("invalid {} \"{}\": give how many host commands may run at once, such as 64, or 0 for no bound",
                      FanoutVariable, text));
    }
    auto digit = static_cast<std::size_t>(c - '0');
    // Tests before multiplying so that the count cannot wrap: "64" goes 0, 6, 64, while a number
    // too large stops at SIZE_MAX and stays there for the remaining digits, which are still
    // checked.
    count = count > (SIZE_MAX - digit) / 10 ? SIZE_MAX : count * 10 + digit;
  }
  return count;
}

operating::Result<cluster::RunOptions> HostRunOptionsFromEnvironment() {
  cluster::RunOptions options;
  const char* timeout = std::getenv(HostTimeoutVariable);
  auto seconds = ParseHostTimeout(timeout != nullptr ? timeout : "");
  if (!seconds.ok()) return seconds.error();
  // A limit above 0 can only come from a variable that is set, so timeout is not null where its
  // text is copied.
  options.TimeLimitSeconds = seconds.value();
  // Shown in a timed-out host's failure as written: 007, .5 and 2.50 stay so.
  if (options.TimeLimitSeconds > 0) options.TimeLimitText = timeout;
  const char* fanout = std::getenv(FanoutVariable);
  auto bound = ParseFanout(fanout != nullptr ? fanout : "");
  if (!bound.ok()) return bound.error();
  options.Fanout = bound.value();
  return options;
}

}  // namespace cmd
