// In-memory streams: one that keeps every write, one that reads a text.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "operating/system.h"

namespace testsupport {

// Keeps every write; Writes() lists them one by one, Text() joins them.
// One made as a terminal says it is one, as a real terminal would.
class MemoryStream : public operating::WriteCloser {
 public:
  explicit MemoryStream(bool terminal = false) : terminal_(terminal) {}
  bool IsTerminal() const override { return terminal_; }
  operating::Result<std::size_t> Write(std::string_view data) override {
    std::lock_guard<std::mutex> lock(mutex_);
    writes_.emplace_back(data);
    return data.size();
  }
  operating::Status Close() override {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    return operating::Ok();
  }
  // An in-memory file: a regular one, owned by whoever runs the test.
  operating::Result<operating::FileInfo> Stat() const override {
    operating::FileInfo info;
    info.Mode = S_IFREG | 0644;
    info.Uid = ::geteuid();
    return info;
  }
  std::vector<std::string> Writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
  }
  std::string Text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    for (const auto& w : writes_) all += w;
    return all;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    writes_.clear();
  }
  bool Closed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> writes_;
  bool closed_ = false;
  bool terminal_ = false;
};

// Reads the given text from its start; a read at its end gives 0.
class MemoryInput : public operating::ReadCloserAt {
 public:
  explicit MemoryInput(std::string text) : text_(std::move(text)) {}
  operating::Result<std::size_t> Read(char* buffer, std::size_t size) override {
    auto got = ReadAt(buffer, size, static_cast<std::int64_t>(position_));
    if (got) position_ += *got;
    return got;
  }
  operating::Result<std::size_t> ReadAt(char* buffer, std::size_t size, std::int64_t offset) override {
    const std::size_t from = std::min(static_cast<std::size_t>(offset), text_.size());
    const std::size_t count = std::min(size, text_.size() - from);
    std::memcpy(buffer, text_.data() + from, count);
    return count;
  }
  operating::Status Close() override { return operating::Ok(); }
  // How much has been read.
  std::size_t Position() const { return position_; }

 private:
  std::string text_;
  std::size_t position_ = 0;
};

}  // namespace testsupport
