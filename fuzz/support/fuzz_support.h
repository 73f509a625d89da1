// What every fuzz target needs: the input as text, the input cut at NUL
// bytes, and a check that stops the run when an invariant breaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzing {

// A broken invariant aborts, so that libFuzzer keeps the input; the line
// names what broke.
inline void check(bool condition, std::string_view what) {
  if (!condition) {
    std::fprintf(stderr, "invariant broken: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
  }
}

// The input bytes as text.
inline std::string_view inputText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Exactly `count` pieces of the input apart by NUL bytes, missing ones
// empty; the last is the rest of the input as it is, NUL bytes and all.
inline std::vector<std::string> splitAtNul(std::string_view input, std::size_t count) {
  std::vector<std::string> pieces;
  std::size_t from = 0;
  while (pieces.size() + 1 < count) {
    const std::size_t at = input.find('\0', from);
    if (at == std::string_view::npos) break;
    pieces.emplace_back(input.substr(from, at - from));
    from = at + 1;
  }
  pieces.emplace_back(input.substr(from));
  pieces.resize(count);
  return pieces;
}

}  // namespace fuzzing
