// Host names in range form. Input: up to 64 names apart by NUL bytes.
//
// Checked: the text expands to exactly the names it was made from, each as
// often as given, and the names in reverse order give the same text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/fuzz_support.h"
#include "support/host_ranges_expand.h"
#include "util/host_ranges.h"

using fuzzing::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = fuzzing::inputText(data, size);
  std::vector<std::string_view> names;
  while (names.size() < 64) {
    const std::size_t at = rest.find('\0');
    names.push_back(rest.substr(0, at));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + 1);
  }
  const std::string text = util::HostRanges(names);
  const auto expanded = testsupport::ExpandHostRanges(text);
  check(expanded.has_value(), "the range form can be read back");
  std::vector<std::string> given(names.begin(), names.end());
  std::vector<std::string> back = *expanded;
  std::sort(given.begin(), given.end());
  std::sort(back.begin(), back.end());
  check(back == given, "every name comes back exactly once");
  std::reverse(names.begin(), names.end());
  check(util::HostRanges(names) == text, "the order of the names changes nothing");
  return 0;
}
