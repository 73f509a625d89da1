// Feeds a text to the program's standard input around a test.
#pragma once

#include <memory>
#include <string>

#include "support/memory_stream.h"
#include "support/system_table_guard.h"

namespace testsupport {

// The system table's standard input reads the given text while a feed lives.
class StdinFeed {
 public:
  explicit StdinFeed(const std::string& text) : input_(std::make_shared<MemoryInput>(text)) { table_->Stdin = input_; }
  StdinFeed(const StdinFeed&) = delete;
  StdinFeed& operator=(const StdinFeed&) = delete;

  // How much of the text has been read.
  std::size_t Read() const { return input_->Position(); }

 private:
  SystemTableGuard table_;
  std::shared_ptr<MemoryInput> input_;
};

}  // namespace testsupport
