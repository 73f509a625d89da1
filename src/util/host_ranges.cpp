#include "util/host_ranges.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <tuple>
#include <utility>

namespace util {

namespace {

// Beyond 18 digits a number may not fit in 64 bits.
constexpr std::size_t MaxDigits = 18;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

struct Number {
  std::string_view digits;
  std::uint64_t value = 0;
};

void putEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '[' || c == ']' || c == ',' || c == '\\') out += '\\';
    out += c;
  }
}

bool padded(std::string_view digits) { return digits.size() > 1 && digits.front() == '0'; }

// The numbers of one prefix as the text between its brackets: runs of
// consecutive numbers of one width class as "lo-hi", single ones alone.
std::string bracketed(std::vector<Number> numbers) {
  // Digits zero-padded to a width go with the others of that width, and so
  // does an unpadded number just as wide; the rest are written unpadded.
  std::set<std::size_t> paddedWidths;
  for (const Number& n : numbers) {
    if (padded(n.digits)) paddedWidths.insert(n.digits.size());
  }
  auto widthClass = [&](const Number& n) { return paddedWidths.contains(n.digits.size()) ? n.digits.size() : 0; };
  std::sort(numbers.begin(), numbers.end(), [&](const Number& a, const Number& b) {
    return std::make_tuple(widthClass(a), a.value, a.digits) < std::make_tuple(widthClass(b), b.value, b.digits);
  });
  std::vector<std::pair<Number, Number>> runs;
  for (const Number& n : numbers) {
    if (!runs.empty() && widthClass(runs.back().second) == widthClass(n) && runs.back().second.value + 1 == n.value) {
      runs.back().second = n;
    } else {
      runs.emplace_back(n, n);
    }
  }
  std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) {
    return std::make_tuple(a.first.value, a.first.digits.size(), a.second.value) <
           std::make_tuple(b.first.value, b.first.digits.size(), b.second.value);
  });
  std::string text;
  for (const auto& [low, high] : runs) {
    if (!text.empty()) text += ',';
    text += low.digits;
    if (high.value != low.value) {
      text += '-';
      text += high.digits;
    }
  }
  return text;
}

}  // namespace

std::string HostRanges(const std::vector<std::string_view>& names) {
  // Each item by the name it sorts by: the name itself, or the prefix of
  // its folded names; a name alone comes before a prefix like it.
  std::vector<std::pair<std::pair<std::string_view, bool>, std::string>> items;
  std::map<std::string_view, std::vector<std::pair<std::string_view, Number>>> byPrefix;
  for (std::string_view name : names) {
    std::size_t start = name.size();
    while (start > 0 && isDigit(name[start - 1])) --start;
    const std::size_t digits = name.size() - start;
    if (digits == 0 || digits > MaxDigits || start == 0) {
      std::string item;
      putEscaped(item, name);
      items.emplace_back(std::make_pair(name, false), std::move(item));
      continue;
    }
    Number number{name.substr(start), 0};
    for (char c : number.digits) number.value = number.value * 10 + static_cast<std::uint64_t>(c - '0');
    byPrefix[name.substr(0, start)].emplace_back(name, number);
  }
  for (const auto& [prefix, members] : byPrefix) {
    std::string item;
    if (members.size() == 1) {
      putEscaped(item, members.front().first);
      items.emplace_back(std::make_pair(members.front().first, false), std::move(item));
      continue;
    }
    std::vector<Number> numbers;
    numbers.reserve(members.size());
    for (const auto& member : members) numbers.push_back(member.second);
    putEscaped(item, prefix);
    item += '[';
    item += bracketed(std::move(numbers));
    item += ']';
    items.emplace_back(std::make_pair(prefix, true), std::move(item));
  }
  std::sort(items.begin(), items.end());
  std::string text;
  for (const auto& item : items) {
    if (&item != &items.front()) text += ',';
    text += item.second;
  }
  return text;
}

}  // namespace util
