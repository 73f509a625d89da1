/*
 * Completes a text to one line and hands it to the stream in a single write under the writer's
 * lock, so threads sharing a writer do not mix their lines.
 */
#include "hxlog/logger.h"
#include "util/visible_controls.h"

namespace hxlog {

LineWriter::LineWriter(std::shared_ptr<operating::WriteCloser> stream)
    : stream_(std::move(stream)), showsControls_(stream_ != nullptr && stream_->IsTerminal()) {}

operating::Status LineWriter::WriteLine(std::string_view text) {
  std::string line(text);
  if (line.empty() || line.back() != '\n') line += '\n';
  std::lock_guard<std::mutex> lock(mutex_);
  // Without a stream the line is dropped and counts as written.
  if (stream_ == nullptr) return operating::Ok();
  auto written = stream_->Write(line);
  if (!written) return written.error();
  return operating::Ok();
}

std::string TerminalText(const LineWriter& writer, const std::string& text) {
  return writer.ShowsControls() ? util::VisibleControls(text) : text;
}

}  // namespace hxlog
