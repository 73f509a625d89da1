// Outside bytes (host output, host names, error texts) in a JSON document
// without losing any: valid UTF-8 as a string, anything else as base64.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace cmd {

// The standard base64 alphabet with padding (RFC 4648, section 4).
std::string Base64Encode(std::string_view bytes);

// Sets object[key] to the text when it is valid UTF-8 and object[key +
// "_base64"] to null, or the other way round with the bytes in base64.
// Both keys are always there, so a reader finds the field either way.
void PutLossless(nlohmann::ordered_json& object, const std::string& key, std::string_view bytes);

}  // namespace cmd
