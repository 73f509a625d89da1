// A path's folder and last name, by its last slash: the folder of a report
// file's temporary neighbour and of the links on its way.
#include "util/path_parts.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace util {
namespace {

TEST(PathParts, FolderAndLastName) {
  struct Case {
    std::string path;
    std::string directory;
    std::string base;
  };
  for (const Case& c : std::vector<Case>{
           {"run.json", ".", "run.json"},
           {"/run.json", "/", "run.json"},
           {"/tmp/x/run.json", "/tmp/x", "run.json"},
           {"x/", "x", ""},
           {"/dev/fd/3", "/dev/fd", "3"},
       }) {
    EXPECT_EQ(DirectoryOf(c.path), c.directory) << c.path;
    EXPECT_EQ(BaseOf(c.path), c.base) << c.path;
  }
}

}  // namespace
}  // namespace util
