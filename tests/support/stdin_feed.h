// Feeds a text to std::cin around a test.
#pragma once

#include <iostream>
#include <sstream>
#include <string>

namespace testsupport {

// std::cin reads the given text while a feed lives.
class StdinFeed {
 public:
  explicit StdinFeed(const std::string& text) : buffer_(text), saved_(std::cin.rdbuf(&buffer_)) {}
  ~StdinFeed() {
    std::cin.rdbuf(saved_);
    std::cin.clear();
  }
  StdinFeed(const StdinFeed&) = delete;
  StdinFeed& operator=(const StdinFeed&) = delete;

 private:
  std::stringbuf buffer_;
  std::streambuf* saved_;
};

}  // namespace testsupport
