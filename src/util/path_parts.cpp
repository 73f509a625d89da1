/*
 * Both functions split at the last slash, which neither result keeps, except for the root.
 */
#include "util/path_parts.h"

namespace util {

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  // A trailing slash gives an empty name: "a/" yields "".
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace util
