#include "cluster/output_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace cluster {

namespace {

// Mapped directly, not from the allocator: freed, a block goes back to the
// kernel at once wherever it lies, which the join relies on.
char* mapBlock() {
  void* block = ::mmap(nullptr, OutputBuffer::BlockSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) throw std::bad_alloc();
  return static_cast<char*>(block);
}

void unmapBlock(char* block) { ::munmap(block, OutputBuffer::BlockSize); }

}  // namespace

OutputBuffer::~OutputBuffer() { release(); }

OutputBuffer::OutputBuffer(OutputBuffer&& other) noexcept
    : head_(std::move(other.head_)),
      blocks_(std::exchange(other.blocks_, {})),
      lastUsed_(std::exchange(other.lastUsed_, 0)),
      size_(std::exchange(other.size_, 0)) {}

OutputBuffer& OutputBuffer::operator=(OutputBuffer&& other) noexcept {
  if (this != &other) {
    release();
    head_ = std::move(other.head_);
    blocks_ = std::exchange(other.blocks_, {});
    lastUsed_ = std::exchange(other.lastUsed_, 0);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void OutputBuffer::release() {
  for (char* block : blocks_) unmapBlock(block);
  blocks_.clear();
  lastUsed_ = 0;
}

void OutputBuffer::Append(const char* data, std::size_t size) {
  if (blocks_.empty() && head_.size() < BlockSize) {
    const std::size_t room = std::min(size, BlockSize - head_.size());
    // Never past one block, so the head's own doubling stays small.
    if (head_.size() + room > head_.capacity() && head_.size() + room > BlockSize / 2) head_.reserve(BlockSize);
    head_.append(data, room);
    data += room;
    size -= room;
    size_ += room;
  }
  while (size > 0) {
    if (blocks_.empty() || lastUsed_ == BlockSize) {
      blocks_.reserve(blocks_.size() + 1);
      blocks_.push_back(mapBlock());
      lastUsed_ = 0;
    }
    const std::size_t room = std::min(size, BlockSize - lastUsed_);
    std::memcpy(blocks_.back() + lastUsed_, data, room);
    lastUsed_ += room;
    data += room;
    size -= room;
    size_ += room;
  }
}

std::string OutputBuffer::Take() {
  std::string all;
  if (blocks_.empty()) {
    all = std::move(head_);
  } else {
    // Only what is copied so far is touched: the pages of the whole are
    // resident no sooner than the blocks they replace are gone.
    all.reserve(size_);
    all.append(head_);
    head_ = std::string();
    for (std::size_t i = 0; i < blocks_.size(); i++) {
      all.append(blocks_[i], i + 1 == blocks_.size() ? lastUsed_ : BlockSize);
      unmapBlock(blocks_[i]);
      blocks_[i] = nullptr;
    }
    blocks_.clear();
  }
  head_.clear();
  lastUsed_ = 0;
  size_ = 0;
  return all;
}

}  // namespace cluster
