/*
 * Collects the NAME=value strings first, then lays a null-ended pointer array over them in the
 * form execve takes.
 */
#include "cluster/child_environment.h"

#include <string_view>

#include <fmt/format.h>

extern char** environ;

namespace cluster {

namespace {

// Without an '=' find gives npos, so the whole entry counts as the name.
std::string_view nameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

ChildEnvironment::ChildEnvironment(const std::vector<std::pair<std::string, std::string>>& settings) {
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view name = nameOf(*entry);
    bool replaced = false;
    for (const auto& setting : settings) replaced = replaced || setting.first == name;
    if (!replaced) entries_.emplace_back(*entry);
  }
  for (const auto& [name, value] : settings) entries_.push_back(fmt::format("{}={}", name, value));
  pointers_.reserve(entries_.size() + 1);
  // Runs only once entries_ is complete, since growing it could move the strings and leave these
  // pointers dangling.
  for (std::string& entry : entries_) pointers_.push_back(entry.data());
  pointers_.push_back(nullptr);
}

}  // namespace cluster
