// The two file-opening operations, both free functions and table entries.
#include <fcntl.h>

#include <cerrno>

#include "operating/streams.h"

namespace operating {

namespace {

// Close-on-exec is always added so that no child process inherits the file.
Result<FileDescriptor> openCloseOnExec(const std::string& path, int flags, mode_t mode) {
  for (;;) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return FileDescriptor(fd);
    if (errno != EINTR) return PathError("open", path, errno);
  }
}

}  // namespace

Result<std::shared_ptr<ReadCloserAt>> OpenFileRead(const std::string& path, int flags, mode_t mode) {
  auto fd = openCloseOnExec(path, flags, mode);
  if (!fd) return fd.error();
  return std::shared_ptr<ReadCloserAt>(std::make_shared<FileReader>(std::move(fd).value(), path));
}

Result<std::shared_ptr<WriteCloser>> OpenFileWrite(const std::string& path, int flags, mode_t mode) {
  auto fd = openCloseOnExec(path, flags, mode);
  if (!fd) return fd.error();
  return std::shared_ptr<WriteCloser>(std::make_shared<FileWriter>(std::move(fd).value(), path));
}

}  // namespace operating
