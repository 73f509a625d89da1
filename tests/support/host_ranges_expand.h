// The names a text in range form stands for, for checking the range form
// against the names it was made from. Header-only, without a test
// framework, so that the fuzz targets use it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

namespace ranges_detail {

inline std::optional<std::uint64_t> valueOf(std::string_view digits) {
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// "lo" or "lo-hi" after prefix; false for text that is no such range.
inline bool expandRange(const std::string& prefix, std::string_view range, std::vector<std::string>& names) {
  const std::size_t dash = range.find('-');
  const std::string_view low = range.substr(0, dash);
  const std::string_view high = dash == std::string_view::npos ? low : range.substr(dash + 1);
  const auto from = valueOf(low);
  const auto to = valueOf(high);
  if (!from || !to || *from > *to) return false;
  if (dash == std::string_view::npos) {
    names.push_back(prefix + std::string(low));
    return true;
  }
  // Ends of one width: every number zero-padded to it; else none padded.
  const bool samewidth = low.size() == high.size();
  if (!samewidth && ((low.size() > 1 && low[0] == '0') || (high.size() > 1 && high[0] == '0'))) return false;
  if (*to - *from > 1000000) return false;
  for (std::uint64_t n = *from; n <= *to; ++n) {
    std::string digits = std::to_string(n);
    if (samewidth && digits.size() < low.size()) digits.insert(0, low.size() - digits.size(), '0');
    names.push_back(prefix + digits);
  }
  return true;
}

}  // namespace ranges_detail

// The names of text, in the order written; none when text is not in range
// form (an unclosed bracket, a bracket that does not end its item, a range
// that is not two numbers).
inline std::optional<std::vector<std::string>> ExpandHostRanges(std::string_view text) {
  std::vector<std::string> names;
  std::string item;
  std::size_t at = 0;
  while (true) {
    if (at == text.size() || text[at] == ',') {
      names.push_back(item);
      item.clear();
      if (at == text.size()) return names;
      ++at;
      continue;
    }
    const char c = text[at];
    if (c == '\\') {
      if (at + 1 == text.size()) return std::nullopt;
      item += text[at + 1];
      at += 2;
      continue;
    }
    if (c == ']') return std::nullopt;
    if (c != '[') {
      item += c;
      ++at;
      continue;
    }
    const std::size_t close = text.find(']', at);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view inside = text.substr(at + 1, close - at - 1);
    while (true) {
      const std::size_t comma = inside.find(',');
      if (!ranges_detail::expandRange(item, inside.substr(0, comma), names)) return std::nullopt;
      if (comma == std::string_view::npos) break;
      inside.remove_prefix(comma + 1);
    }
    item.clear();
    at = close + 1;
    if (at < text.size() && text[at] != ',') return std::nullopt;
    if (at == text.size()) return names;
    ++at;
  }
}

}  // namespace testsupport
