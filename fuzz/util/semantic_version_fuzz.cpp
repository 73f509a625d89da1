// Semantic versions. Input: the version text.
//
// Checked: a version that parses prints as it was written and parses back
// to equal precedence and the same build; any text either forms a
// range or is refused.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "support/fuzz_support.h"
#include "util/semantic_version.h"

using fuzzing::check;

namespace {

std::string join(const std::vector<std::string>& identifiers) {
  std::string text;
  for (const std::string& identifier : identifiers) text += (text.empty() ? "" : ".") + identifier;
  return text;
}

void checkSemanticVersion(std::string_view text) {
  auto parsed = util::ParseSemanticVersion(text);
  if (!parsed) return;
  std::string printed = fmt::format("{}.{}.{}", parsed->Major, parsed->Minor, parsed->Patch);
  if (!parsed->Pre.empty()) printed += "-" + join(parsed->Pre);
  if (!parsed->Build.empty()) printed += "+" + join(parsed->Build);
  check(printed == text, "a strict version prints as it was written");
  auto again = util::ParseSemanticVersion(printed);
  check(again && util::ComparePrecedence(*again, *parsed) == 0 && again->Build == parsed->Build,
        "a printed version parses back to itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzzing::inputText(data, size);
  checkSemanticVersion(input);
  (void)util::StringToSemVerRange(input);
  return 0;
}
