#include "cmd/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "operating/file_descriptor.h"
#include "operating/system.h"

namespace cmd {

namespace {

// The reason in plain words: the system's text, but for the cases an
// operator meets most.
std::string reasonOf(int errnum) {
  switch (errnum) {
    case ENOENT:
      return "no such directory";
    case EISDIR:
      return "it is a directory";
    case ENOTDIR:
      return "a part of the path is not a directory";
    default:
      return operating::DescribeErrno(errnum);
  }
}

operating::Error cannotWrite(const std::string& path, const std::string& reason, int errnum = 0) {
  return operating::Error(fmt::format("cannot write {} file {}: {}", ReportVariable, path, reason), errnum);
}

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A new, empty file of mode 0600 in path's directory, named after it and
// hidden; its name is left in name.
operating::FileDescriptor newFileBeside(const std::string& path, std::string& name) {
  const std::size_t slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  name = fmt::format("{}/.{}.XXXXXX", directoryOf(path), base);
  return operating::FileDescriptor(::mkostemp(name.data(), O_CLOEXEC));
}

bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

operating::Status CheckReportFile(const std::string& path) {
  if (path.empty() || path.back() == '/') return cannotWrite(path, "it is a directory", EISDIR);
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return cannotWrite(path, "it is a directory", EISDIR);
  // The one sure test that the directory takes a new file, for root on a
  // read-only file system too: make one and take it away again.
  std::string probe;
  operating::FileDescriptor fd = newFileBeside(path, probe);
  if (!fd.Valid()) {
    const int errnum = errno;
    return cannotWrite(path, reasonOf(errnum), errnum);
  }
  ::unlink(probe.c_str());
  return operating::Ok();
}

operating::Status WriteReportFile(const std::string& path, const std::string& text) {
  std::string name;
  operating::FileDescriptor fd = newFileBeside(path, name);
  if (!fd.Valid()) {
    const int errnum = errno;
    return cannotWrite(path, reasonOf(errnum), errnum);
  }
  int errnum = 0;
  if (!writeAll(fd.Get(), text) || ::fsync(fd.Get()) != 0) errnum = errno;
  if (fd.Close() != 0 && errnum == 0) errnum = errno;
  if (errnum == 0 && ::rename(name.c_str(), path.c_str()) != 0) errnum = errno;
  if (errnum != 0) {
    ::unlink(name.c_str());
    return cannotWrite(path, reasonOf(errnum), errnum);
  }
  // The rename itself lasts only once the directory is on disk too.
  operating::FileDescriptor directory(::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.Valid()) ::fsync(directory.Get());
  return operating::Ok();
}

}  // namespace cmd
