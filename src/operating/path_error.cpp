/*
 * Turns errno values into readable texts and into errors that also keep the number, so that
 * IsNotFound can test the number and need not search the text.
 */
#include <cctype>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "operating/real_operations.h"

namespace operating {

std::string DescribeErrno(int errnum) {
  const char* description = ::strerrordesc_np(errnum);
  if (description == nullptr) return fmt::format("errno {}", errnum);
  std::string text(description);
  // tolower is undefined for negative values other than EOF, hence the cast to unsigned char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

Error PathError(const std::string& op, const std::string& path, int errnum) {
  return Error(fmt::format("{} {}: {}", op, path, DescribeErrno(errnum)), errnum);
}

namespace real {

bool IsNotFound(const Error& error) { return error.Errnum() == ENOENT; }

}  // namespace real

}  // namespace operating
