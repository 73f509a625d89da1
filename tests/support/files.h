// Whole files for the tests: read one, write one, write a script.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// The whole content of a file, or nothing when it cannot be read.
std::optional<std::string> ReadWholeFile(const std::string& path);

// The whole content of a file, or "" when it cannot be read.
std::string ReadFile(const std::string& path);

void WriteFile(const std::string& path, const std::string& text);

// Writes an executable file (mode 0755), making its folders first.
void WriteScript(const std::string& path, const std::string& text);

// The words of a file written by printf '%s\0'.
std::vector<std::string> ReadWords(const std::string& path);

}  // namespace testsupport
