// An in-memory write-and-close stream that keeps every write.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <string_view>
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

}  // namespace testsupport
