#include "hxlog/logger.h"

namespace hxlog {

LineWriter::LineWriter(std::shared_ptr<operating::WriteCloser> stream) : stream_(std::move(stream)) {}

void LineWriter::WriteLine(std::string_view text) {
  std::string line(text);
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard<std::mutex> lock(mutex_);
  if (stream_ == nullptr) return;
  // A failed write is not reported: logging carries on with its next line.
  (void)stream_->Write(line);
}

}  // namespace hxlog
