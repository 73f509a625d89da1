// A time a test sets short, so that it is quick, but that a crowded machine
// can outrun before the test's scene is set (a trap in place, a daemon
// started, the commands ended): each attempt says whether its scene was set
// in time, and one that was not is tried again with twice the time. The
// attempt that counts makes the checks.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace testsupport {

// Calls attempt with first seconds, then twice as many while it returns
// why its scene was not set in time (a text; "" once it was and the
// attempt made its checks), while the time is at most longest. Returns ""
// once an attempt counted, else what the last one said, with its time.
std::string WithGrowingTime(double first, const std::function<std::string(double seconds)>& attempt,
                            double longest = 16);

// Shell lines that write the time now to path: a command's last words, so
// that a test can tell a command that ended early from one that a crowded
// machine held until its limit.
std::string NoteTheTime(const std::string& path);
// Whether path holds a time that NoteTheTime wrote since since, and less
// than seconds after it.
bool NotedWithin(const std::string& path, std::chrono::system_clock::time_point since, double seconds);

}  // namespace testsupport
