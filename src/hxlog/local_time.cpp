/*
 * Breaks a time point into local calendar fields and formats them with fixed widths, so that the
 * texts sort by time within one UTC offset.
 */
#include "hxlog/local_time.h"

#include <ctime>

#include <fmt/format.h>

namespace hxlog {

namespace {

std::tm localTime(operating::TimePoint when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm fields{};
  ::localtime_r(&seconds, &fields);
  return fields;
}

}  // namespace

std::string formatLogDate(operating::TimePoint when) {
  // tm_year counts from 1900 and tm_mon from 0: 124, 2 and 5 give "20240305".
  std::tm t = localTime(when);
  return fmt::format("{:04d}{:02d}{:02d}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

std::string formatLogTimestamp(operating::TimePoint when) {
  std::tm t = localTime(when);
  return fmt::format("{:04d}{:02d}{:02d}:{:02d}:{:02d}:{:02d}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                     t.tm_min, t.tm_sec);
}

}  // namespace hxlog
