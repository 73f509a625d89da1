/*
 * Wraps text in terminal colour sequences when the logger colourises.
 */
#include <fmt/printf.h>

#include "hxlog/logger.h"

namespace hxlog {

namespace {
constexpr const char* escape = "\x1b";
}

std::string color(Color n) {
  // Colour 0 must reset; the general form would give "[30m", which is black.
  if (n == 0) return fmt::sprintf("%s[%dm", escape, 0);
  return fmt::sprintf("%s[3%dm", escape, n);
}

std::string Colorize(Color n, const std::string& text) {
  if (logger == nullptr || !logger->colorize) return text;
  return color(n) + text + color(0);
}

}  // namespace hxlog
