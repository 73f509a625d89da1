// A strict reader of the shell text this program writes, for the fuzz
// targets: words apart by single blanks, each made of shell-safe characters,
// '...' pieces, \' and "..." pieces free of $ ` \ " and !. Anything else,
// which a real shell might expand or split, is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzing {

struct ShellWord {
  std::string value;
  // Whether the shell would take the word, in command position, for a
  // variable assignment: an unquoted name followed by an unquoted '='.
  bool assignment = false;
};

inline bool isUnquotedSafe(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("/._-+:@,=").find(c) != std::string_view::npos;
}

inline bool isNameCharacter(char c, bool first) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (!first && c >= '0' && c <= '9');
}

// One word starting at text[at]; at is moved past it. None when the text
// there is not a word of the accepted forms.
inline std::optional<ShellWord> readWord(std::string_view text, std::size_t& at) {
  ShellWord word;
  bool quotedSoFar = false;  // a quoted piece came before: no assignment any more
  bool nameSoFar = true;     // the unquoted text so far forms a name
  const std::size_t start = at;
  while (at < text.size() && text[at] != ' ') {
    const char c = text[at];
    if (c == '\'') {
      const std::size_t end = text.find('\'', at + 1);
      if (end == std::string_view::npos) return std::nullopt;
      word.value.append(text.substr(at + 1, end - at - 1));
      at = end + 1;
      quotedSoFar = true;
    } else if (c == '\\') {
      if (at + 1 >= text.size() || text[at + 1] != '\'') return std::nullopt;
      word.value += '\'';
      at += 2;
      quotedSoFar = true;
    } else if (c == '"') {
      const std::size_t end = text.find('"', at + 1);
      if (end == std::string_view::npos) return std::nullopt;
      const std::string_view inside = text.substr(at + 1, end - at - 1);
      if (inside.find_first_of("$`\\!") != std::string_view::npos) return std::nullopt;
      word.value.append(inside);
      at = end + 1;
      quotedSoFar = true;
    } else if (isUnquotedSafe(c)) {
      if (c == '=' && !quotedSoFar && nameSoFar && at > start) word.assignment = true;
      if (!isNameCharacter(c, at == start)) nameSoFar = false;
      word.value += c;
      ++at;
    } else {
      return std::nullopt;
    }
  }
  if (at == start) return std::nullopt;
  return word;
}

// The words of the text; none when any part of it is not in the accepted forms.
inline std::optional<std::vector<ShellWord>> readWords(std::string_view text) {
  std::vector<ShellWord> words;
  std::size_t at = 0;
  while (true) {
    auto word = readWord(text, at);
    if (!word) return std::nullopt;
    words.push_back(std::move(*word));
    if (at == text.size()) return words;
    ++at;  // the one blank
    if (at == text.size()) return std::nullopt;
  }
}

// The text as one word.
inline std::optional<ShellWord> readOneWord(std::string_view text) {
  auto words = readWords(text);
  if (!words || words->size() != 1) return std::nullopt;
  return (*words)[0];
}

}  // namespace fuzzing
