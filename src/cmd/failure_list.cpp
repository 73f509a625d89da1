/*
 * Turns failed-host entries into the printed list and reads the switch that picks its form. The
 * switch's text becomes a bool or an error; FailureList reads no environment and takes its form as
 * a parameter. Grouping numbers the distinct shown texts in one pass, then prints the sets in that
 * order.
 */
#include "cmd/failure_list.h"

#include <cstdlib>
#include <unordered_map>

#include <fmt/format.h>

#include "util/host_ranges.h"

namespace cmd {

operating::Result<bool> ParseGroupFailures(const std::string& text) {
  if (text.empty() || text == "0" || text == "off") return false;
  if (text == "1" || text == "on") return true;
  return operating::Error(
      fmt::format("invalid {} \"{}\": give 1 (or on) to fold hosts that failed alike into one entry, or 0 (or off) "
                  "for one entry per host",
                  GroupFailuresVariable, text));
}

operating::Result<bool> GroupFailuresFromEnvironment() {
  const char* value = std::getenv(GroupFailuresVariable);
  // An unset variable gives null, which a std::string cannot be built from; the empty text stands
  // in and parses as off.
  return ParseGroupFailures(value != nullptr ? value : "");
}

std::string FailureList(const std::vector<FailedEntry>& entries, bool grouped) {
  std::string list;
  if (!grouped) {
    for (const FailedEntry& entry : entries) list += fmt::format("{} ==> {}\n", entry.host, entry.shown);
    return list;
  }
  // The hosts of each set of alike entries, the sets in the order of their
  // first host.
  std::unordered_map<std::string_view, std::size_t> setOf;
  std::vector<std::vector<std::string_view>> sets;
  std::vector<const std::string*> shownOf;
  for (const FailedEntry& entry : entries) {
    // sets.size() is the index a new set is about to get. Shown texts A, B, A get 0 and 1, and the
    // third host finds 0 and joins the first.
    auto [at, fresh] = setOf.try_emplace(entry.shown, sets.size());
    if (fresh) {
      sets.emplace_back();
      shownOf.push_back(&entry.shown);
    }
    sets[at->second].push_back(entry.host);
  }
  for (std::size_t i = 0; i < sets.size(); ++i) {
    if (sets[i].size() == 1) {
      list += fmt::format("{} ==> {}\n", sets[i].front(), *shownOf[i]);
    } else {
      list += fmt::format("{} ({} hosts) ==> {}\n", util::HostRanges(sets[i]), sets[i].size(), *shownOf[i]);
    }
  }
  return list;
}

}  // namespace cmd
