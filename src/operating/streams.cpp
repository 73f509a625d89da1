/*
 * Turns raw descriptors into the stream objects that the system table hands out. FileWriter and
 * FileReader pass their descriptor and name to small helpers, which make the system call and turn
 * a failing errno into a path error. Writes end in WriteAll, which loops until the data is out or
 * a real error comes. The standard streams reuse these classes without owning their descriptor,
 * and failed writes to descriptor 1 leave their errno in one process-wide atomic.
 */
#include "operating/streams.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "operating/real_operations.h"

namespace operating {

namespace {

// Constant-initialised, so it is ready before the early initialiser that builds the system table.
std::atomic<int> standardOutputFailure{0};

Result<std::size_t> writeAll(int fd, std::string_view data, const std::string& name) {
  if (fd < 0) return PathError("write", name, EBADF);
  // A failure after a partial write reports only the errno; how many bytes went out is lost.
  if (const int errnum = WriteAll(fd, data.data(), data.size()); errnum != 0) return PathError("write", name, errnum);
  return data.size();
}

Result<std::size_t> readSome(int fd, char* buffer, std::size_t size, const std::string& name) {
  if (fd < 0) return PathError("read", name, EBADF);
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    // EINTR means that nothing was read yet, so the same call can simply be repeated.
    if (errno != EINTR) return PathError("read", name, errno);
  }
}

Result<FileInfo> statOpen(int fd, const std::string& name) {
  if (fd < 0) return PathError("fstat", name, EBADF);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return PathError("fstat", name, errno);
  return real::NewFileInfo(name, info);
}

// The flags belong to the open file description, so other processes or duplicates sharing it see
// the change too. They are read first so that others, such as O_APPEND, survive.
Status clearNonBlocking(int fd, const std::string& name) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return PathError("fcntl", name, errno);
  return Ok();
}

Status closeOnce(FileDescriptor& fd, const std::string& name) {
  if (!fd.Valid()) return PathError("close", name, EBADF);
  // EINTR counts as closed: Linux has freed the number by then, and a retry could close a
  // descriptor another thread just opened.
  if (fd.Close() != 0 && errno != EINTR) return PathError("close", name, errno);
  return Ok();
}

// A standard stream is a file stream on a borrowed descriptor, which only
// Close closes.
class StandardWriter : public FileWriter {
 public:
  StandardWriter(int fd, std::string name) : FileWriter(FileDescriptor(fd), std::move(name)) {}
  // Runs before the base class destroys its descriptor member, which would otherwise close the
  // process's own stream.
  ~StandardWriter() override { Descriptor().Release(); }

  Result<std::size_t> Write(std::string_view data) override {
    auto written = FileWriter::Write(data);
    if (!written && Fd() == STDOUT_FILENO && written.error().Errnum() != EPIPE) {
      int none = 0;
      // Swaps only while the value is still 0: ENOSPC followed by EIO leaves ENOSPC.
      standardOutputFailure.compare_exchange_strong(none, written.error().Errnum());
    }
    return written;
  }
};

class StandardReader : public FileReader {
 public:
  StandardReader(int fd, std::string name) : FileReader(FileDescriptor(fd), std::move(name)) {}
  ~StandardReader() override { Descriptor().Release(); }
};

}  // namespace

Result<std::size_t> FileWriter::Write(std::string_view data) { return writeAll(fd_.Get(), data, name_); }

Status FileWriter::Close() { return closeOnce(fd_, name_); }

// Qualified because the member of the same name hides the free function here.
bool FileWriter::IsTerminal() const { return operating::IsTerminal(fd_.Get()); }

Result<FileInfo> FileWriter::Stat() const { return statOpen(fd_.Get(), name_); }

Status FileWriter::ClearNonBlocking() { return clearNonBlocking(fd_.Get(), name_); }

Result<std::size_t> FileReader::Read(char* buffer, std::size_t size) {
  return readSome(fd_.Get(), buffer, size, name_);
}

Result<std::size_t> FileReader::ReadAt(char* buffer, std::size_t size, std::int64_t offset) {
  if (!fd_.Valid()) return PathError("read", name_, EBADF);
  for (;;) {
    // pread leaves the file position alone, so a later Read goes on where it was; a pipe gives
    // ESPIPE.
    ssize_t n = ::pread(fd_.Get(), buffer, size, offset);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return PathError("read", name_, errno);
  }
}

Status FileReader::Close() { return closeOnce(fd_, name_); }

bool IsTerminal(int fd) { return fd >= 0 && ::isatty(fd) == 1; }

int WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
      // Sleeps until the reader makes room; a reader gone wakes it too, and
      // the next write says EPIPE.
      pollfd room{fd, POLLOUT, 0};
      if (::poll(&room, 1, -1) < 0 && errno != EINTR) return errno;
      continue;
    }
    // A short write moves on by what was taken: 3 of 10 bytes leaves 7 for the next turn.
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int StandardOutputFailure() { return standardOutputFailure.load(); }

std::shared_ptr<WriteCloser> NewStandardOutput() {
  return std::make_shared<StandardWriter>(STDOUT_FILENO, "/dev/stdout");
}

std::shared_ptr<WriteCloser> NewStandardError() {
  return std::make_shared<StandardWriter>(STDERR_FILENO, "/dev/stderr");
}

std::shared_ptr<ReadCloserAt> NewStandardInput() {
  return std::make_shared<StandardReader>(STDIN_FILENO, "/dev/stdin");
}

}  // namespace operating
