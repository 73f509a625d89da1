// Host names in range form: what folds, what stays as it is, and that the
// text always expands to exactly the names it was made from.
#include "util/host_ranges.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/host_ranges_expand.h"

namespace util {
namespace {

// The views point into the strings of names, so that vector must outlive the result and stay
// unchanged while it is in use.
std::vector<std::string_view> views(const std::vector<std::string>& names) { return {names.begin(), names.end()}; }

// Takes its argument by value, so the caller's order stays as it was. Duplicates are kept, which
// lets a comparison of two sorted lists also catch a name lost or doubled.
std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// Both ends are included, and width is a minimum: ("sdw", 1, 12, 2) gives sdw01 to sdw12, while
// width 0 pads nothing.
std::vector<std::string> numbered(const std::string& prefix, int from, int to, int width = 0) {
  std::vector<std::string> names;
  for (int n = from; n <= to; ++n) {
    std::string digits = std::to_string(n);
    // The subtraction is unsigned and would wrap for a number longer than width, such as 100 at
    // width 2, hence the test before it.
    if (digits.size() < static_cast<std::size_t>(width)) digits.insert(0, width - digits.size(), '0');
    names.push_back(prefix + digits);
  }
  return names;
}

TEST(HostRanges, FoldsTheLastNumberOfNamesThatShareAPrefix) {
  struct Case {
    const char* name;
    std::vector<std::string> names;
    std::string ranges;
  };
  // A name like sdw10 fits a padded or an unpadded run: after sdw9 alone it gives [9-10], but with
  // sdw09 also there it joins that one, as [9,09-10]. The literals split after \x07 and \xff keep
  // the digit that follows from being read as part of the hex escape.
  const std::vector<Case> cases = {
      {"one host", {"sdw1"}, "sdw1"},
      {"one host without a number", {"cdw"}, "cdw"},
      {"a run and one apart", {"sdw1", "sdw2", "sdw3", "sdw7"}, "sdw[1-3,7]"},
      {"two in a row", {"sdw4", "sdw5"}, "sdw[4-5]"},
      {"zero padding kept", numbered("sdw", 1, 12, 2), "sdw[01-12]"},
      {"three digits", numbered("sdw", 1, 300, 3), "sdw[001-300]"},
      {"unpadded across a width", {"sdw9", "sdw10", "sdw11"}, "sdw[9-11]"},
      {"padded across the same width", {"sdw09", "sdw10"}, "sdw[09-10]"},
      {"padded and unpadded apart", {"sdw9", "sdw09", "sdw10"}, "sdw[9,09-10]"},
      {"two paddings apart", {"sdw01", "sdw02", "sdw001", "sdw002"}, "sdw[01-02,001-002]"},
      {"zero is a number", {"n0", "n1", "n2"}, "n[0-2]"},
      {"the same name twice", {"sdw1", "sdw1", "sdw2"}, "sdw[1,1-2]"},
      {"mixed prefixes", {"sdw2", "cdw", "smdw1", "sdw1", "smdw2", "scdw"}, "cdw,scdw,sdw[1-2],smdw[1-2]"},
      {"a prefix alone and with numbers", {"sdw", "sdw1", "sdw2"}, "sdw,sdw[1-2]"},
      {"numbers inside a name",
       {"rack1-node3", "rack1-node4", "rack2-node3", "sdw1a", "sdw2a"},
       "rack1-node[3-4],rack2-node3,sdw1a,sdw2a"},
      {"domain names", {"sdw1.example.com", "sdw2.example.com"}, "sdw1.example.com,sdw2.example.com"},
      {"IPv4: the last number folds",
       {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.1.1", "10.0.1.9"},
       "10.0.0.[1-3],10.0.1.[1,9]"},
      {"a name that is all digits", {"1", "2"}, "1,2"},
      {"a number too long to fold",
       {"n1234567890123456789", "n1234567890123456790"},
       "n1234567890123456789,n1234567890123456790"},
      {"eighteen digits fold",
       {"n123456789012345678", "n123456789012345679"},
       "n[123456789012345678-123456789012345679]"},
      {"the empty name", {"", "sdw1"}, ",sdw1"},
      {"range bytes escaped", {"a[1-2]", "b,c", "d\\1", "d\\2"}, "a\\[1-2\\],b\\,c,d\\\\[1-2]"},
      {"control bytes as they are",
       {"s\x1b]0;x\x07"
        "1",
        "s\x1b]0;x\x07"
        "2"},
       "s\x1b\\]0;x\x07[1-2]"},
      {"not UTF-8",
       {"\xff"
        "1",
        "\xff"
        "2",
        "\xfe"},
       "\xfe,\xff[1-2]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HostRanges(views(c.names)), c.ranges);
    // Expands the expected text, not the returned one, so the table's own entries are checked
    // against their names.
    auto expanded = testsupport::ExpandHostRanges(c.ranges);
    // Guards the dereference below; a failure here ends the whole test, leaving later cases unrun.
    ASSERT_TRUE(expanded.has_value());
    EXPECT_EQ(sorted(*expanded), sorted(c.names));
  }
}

TEST(HostRanges, TheSameNamesInAnyOrderGiveTheSameText) {
  std::vector<std::string> names = numbered("sdw", 1, 40, 2);
  for (const char* extra : {"cdw", "sdw7", "10.0.0.4", "10.0.0.3", "sdw100", "scdw"}) names.push_back(extra);
  // Index 20 is sdw21, as the numbering starts at 1. Its absence splits the padded run into 01-20
  // and 22-40.
  names.erase(names.begin() + 20);
  const std::string first = HostRanges(views(names));
  // The unpadded 7 stands apart although 07 lies within 01-20, and the parts follow their first
  // numbers: 1, 7, 22, 100.
  EXPECT_EQ(first, "10.0.0.[3-4],cdw,scdw,sdw[01-20,7,22-40,100]");
  for (int round = 0; round < 5; ++round) {
    std::reverse(names.begin(), names.end());
    std::rotate(names.begin(), names.begin() + 7, names.end());
    // The views are made anew each round because the strings beneath them have just been moved.
    EXPECT_EQ(HostRanges(views(names)), first);
  }
}

}  // namespace
}  // namespace util
