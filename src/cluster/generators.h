// The generators a command list is made from: one call per selected host,
// or per content, giving what that host or content runs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace cluster {

// Generators of argument vectors.
using HostCommandGenerator = std::function<std::vector<std::string>(const std::string& host)>;
// Kept for completeness: this program never makes a content-wise generator.
using ContentCommandGenerator = std::function<std::vector<std::string>(std::int64_t content)>;
using CommandGenerator = std::variant<std::monostate, HostCommandGenerator, ContentCommandGenerator>;

// Generators of shell command texts, wrapped for ssh or bash -c. The host
// command builder makes a HostTextGenerator.
using HostTextGenerator = std::function<std::string(const std::string& host)>;
// Kept for completeness: this program never makes a content-wise generator.
using ContentTextGenerator = std::function<std::string(std::int64_t content)>;
using TextGenerator = std::variant<std::monostate, HostTextGenerator, ContentTextGenerator>;

}  // namespace cluster
