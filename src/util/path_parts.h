// The folder and the last name of a path, by its last slash alone: no
// look at the file system, no folding of "." or "..".
#pragma once

#include <string>

namespace util {

// What stands before the last slash: "." without one, "/" for one at the
// start ("/tmp" -> "/", "a/b" -> "a", "b" -> ".").
std::string DirectoryOf(const std::string& path);

// What follows the last slash, or the whole path without one.
std::string BaseOf(const std::string& path);

}  // namespace util
