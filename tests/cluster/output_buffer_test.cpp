/*
 * Feeds byte patterns to an OutputBuffer through Append in reads of many sizes, and checks that
 * Size counts them and Take returns them joined in order. The totals are built from BlockSize, so
 * the edges stay covered if that constant changes. A second test passes the bytes through move
 * construction and move assignment before taking them.
 */
#include "cluster/output_buffer.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace cluster {
namespace {

// Bytes that never repeat with a period of a block or of a read, so a part
// joined out of order, twice or not at all shows.
std::string Pattern(std::size_t size) {
  std::string text(size, '\0');
  // The seed must not be zero: these shifts and xors map zero to zero, and the whole text would
  // then be one repeated byte.
  std::uint32_t state = 2463534242u;
  for (char& c : text) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state);
  }
  return text;
}

TEST(OutputBufferTest, GivesBackEveryByteInOrderWhateverTheReads) {
  constexpr std::size_t block = OutputBuffer::BlockSize;
  struct Case {
    const char* name;
    std::size_t total;
    std::size_t read;
  };
  const std::vector<Case> cases = {
      {"nothing", 0, 1},
      {"a line", 12, std::size_t{64} * 1024},
      {"exactly the head", block, std::size_t{64} * 1024},
      {"one byte past the head", block + 1, std::size_t{64} * 1024},
      {"reads that straddle every block edge", 3 * block + 12345, 100003},
      {"one read larger than a block", 2 * block + 7, 2 * block + 7},
      {"single bytes over an edge", block + 300, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Single bytes only near the edge, where they matter.
    const std::string expected = Pattern(c.total);
    OutputBuffer buffer;
    std::size_t at = 0;
    // For block + 300 bytes this appends block - 300 at once, then 600 single bytes that run from
    // 300 before the edge to 300 past it.
    if (c.read == 1 && c.total > 600) {
      buffer.Append(expected.data(), c.total - 600);
      at = c.total - 600;
    }
    while (at < c.total) {
      const std::size_t n = std::min(c.read, c.total - at);
      buffer.Append(expected.data() + at, n);
      at += n;
    }
    EXPECT_EQ(buffer.Size(), c.total);
    const std::string taken = buffer.Take();
    EXPECT_EQ(taken.size(), expected.size());
    EXPECT_TRUE(taken == expected);
    EXPECT_EQ(buffer.Size(), 0u);
    EXPECT_EQ(buffer.Take(), "");
  }
}

TEST(OutputBufferTest, AMovedBufferKeepsItsBlocksAndCanBeReused) {
  const std::string expected = Pattern(2 * OutputBuffer::BlockSize + 5);
  OutputBuffer first;
  first.Append(expected.data(), expected.size());
  OutputBuffer second(std::move(first));
  OutputBuffer third;
  third.Append("dropped", 7);
  // The target already holds "dropped", so the assignment must discard old content, not append to
  // it.
  third = std::move(second);
  EXPECT_TRUE(third.Take() == expected);
  third.Append("again", 5);
  EXPECT_EQ(third.Take(), "again");
}

}  // namespace
}  // namespace cluster
