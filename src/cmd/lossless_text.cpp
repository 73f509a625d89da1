/*
 * Stores arbitrary bytes in a JSON object without loss: PutLossless keeps valid UTF-8 as a string
 * and passes anything else through Base64Encode, filling one of two sibling keys and nulling the
 * other.
 */
#include "cmd/lossless_text.h"

#include <array>
#include <cstdint>

#include "util/utf8.h"

namespace cmd {

std::string Base64Encode(std::string_view bytes) {
  static constexpr std::array<char, 65> alphabet{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"};
  std::string encoded;
  // Rounds up to whole groups, padding included: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  encoded.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Without the unsigned char casts, a byte from 0x80 up could sign-extend and overwrite its
    // neighbours' bits.
    const std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                                static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                                static_cast<unsigned char>(bytes[i + 2]);
    encoded += alphabet[group >> 18 & 0x3f];
    encoded += alphabet[group >> 12 & 0x3f];
    encoded += alphabet[group >> 6 & 0x3f];
    encoded += alphabet[group & 0x3f];
  }
  // One or two bytes may remain; the missing ones count as zero bits: "M" (0x4d) gives "TQ==".
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    encoded += alphabet[group >> 18 & 0x3f];
    encoded += alphabet[group >> 12 & 0x3f];
    encoded += rest == 2 ? alphabet[group >> 6 & 0x3f] : '=';
    encoded += '=';
  }
  return encoded;
}

void PutLossless(nlohmann::ordered_json& object, const std::string& key, std::string_view bytes) {
  // The library's dump() throws by default on a string that is not valid UTF-8.
  if (util::IsValidUtf8(bytes)) {
    object[key] = std::string(bytes);
    object[key + "_base64"] = nullptr;
  } else {
    object[key] = nullptr;
    object[key + "_base64"] = Base64Encode(bytes);
  }
}

}  // namespace cmd
