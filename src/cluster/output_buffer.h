// What a child writes on one of its outputs, kept so that a large output
// costs about its own size. A small output grows in one string, as any
// text does; past the first mebibyte the rest goes into blocks mapped one
// at a time, which never need copying to grow (a string that doubles holds
// its old and new copy at once: 64 MiB for 32 MiB of text), and is joined
// once when handed back, each block released as soon as it is copied.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace cluster {

class OutputBuffer {
 public:
  OutputBuffer() = default;
  ~OutputBuffer();
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;
  OutputBuffer(OutputBuffer&& other) noexcept;
  OutputBuffer& operator=(OutputBuffer&& other) noexcept;

  // Throws std::bad_alloc when no memory is left, as a string would.
  void Append(const char* data, std::size_t size);
  std::size_t Size() const { return size_; }
  // Everything appended, in order; the buffer is empty after.
  std::string Take();

  static constexpr std::size_t BlockSize = std::size_t{1} << 20;

 private:
  void release();

  std::string head_;
  std::vector<char*> blocks_;
  // Bytes used in the last block.
  std::size_t lastUsed_ = 0;
  std::size_t size_ = 0;
};

}  // namespace cluster
