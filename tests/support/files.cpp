/*
 * Reads and writes files whole and in binary mode; the other readers build on ReadWholeFile, so an
 * unreadable file gives them an empty text or no words.
 */
#include "support/files.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace testsupport {

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream content;
  // An empty file sets only the fail state of content, so the result is "" and not nullopt.
  content << file.rdbuf();
  return content.str();
}

std::string ReadFile(const std::string& path) { return ReadWholeFile(path).value_or(""); }

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

void WriteScript(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  WriteFile(path, text);
  ::chmod(path.c_str(), 0755);
}

std::vector<std::string> ReadWords(const std::string& path) {
  std::vector<std::string> words;
  const std::string text = ReadFile(path);
  std::string::size_type start = 0;
  // A word counts only once its zero byte is found: 'a', 0, 0, 'b' gives "a" and "", and drops the
  // unended "b".
  for (std::string::size_type end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
    words.push_back(text.substr(start, end - start));
  }
  return words;
}

}  // namespace testsupport
