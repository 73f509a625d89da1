// Streams over file descriptors: the open files given by OpenFileRead and
// OpenFileWrite, and the process's standard streams.
#pragma once

#include <memory>
#include <string>

#include "operating/file_descriptor.h"
#include "operating/system.h"

namespace operating {

// A file open for writing; owns its descriptor.
class FileWriter : public WriteCloser {
 public:
  FileWriter(FileDescriptor fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}
  // Writes all of data, retrying short writes; an error carries the path.
  Result<std::size_t> Write(std::string_view data) override;
  Status Close() override;
  bool IsTerminal() const override;
  Result<FileInfo> Stat() const override;
  Status ClearNonBlocking() override;
  int Fd() const { return fd_.Get(); }
  const std::string& Name() const { return name_; }

 protected:
  FileDescriptor& Descriptor() { return fd_; }

 private:
  FileDescriptor fd_;
  std::string name_;
};

// A file open for reading; owns its descriptor. A read at the end gives 0.
class FileReader : public ReadCloserAt {
 public:
  FileReader(FileDescriptor fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}
  Result<std::size_t> Read(char* buffer, std::size_t size) override;
  Result<std::size_t> ReadAt(char* buffer, std::size_t size, std::int64_t offset) override;
  Status Close() override;
  int Fd() const { return fd_.Get(); }

 protected:
  FileDescriptor& Descriptor() { return fd_; }

 private:
  FileDescriptor fd_;
  std::string name_;
};

// Whether fd is open on a terminal.
bool IsTerminal(int fd);

// Writes all of data to fd as a blocking write would, also where the
// descriptor was handed over non-blocking (an event loop's pipe): a full
// pipe is waited on until it has room, never spun on. 0, or the errno of
// the failure. No allocation: safe in a signal handler.
int WriteAll(int fd, const char* data, std::size_t size);

// The process's standard output (fd 1) and standard error (fd 2) as
// streams. They never close the descriptor on destruction, only on Close.
std::shared_ptr<WriteCloser> NewStandardOutput();
// The errno of the first write to standard output, by any of its streams,
// that failed for another reason than a reader gone (EPIPE, which a
// pipeline's `| head` gives and which is no fault); 0 while none failed.
int StandardOutputFailure();
std::shared_ptr<WriteCloser> NewStandardError();
// Standard input (fd 0) as a stream, under the same rule.
std::shared_ptr<ReadCloserAt> NewStandardInput();

}  // namespace operating
