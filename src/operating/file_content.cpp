// Whole-file reads, pattern matches and new temporary files.
#include <fcntl.h>
#include <glob.h>

#include <cerrno>
#include <cstdlib>

#include "operating/real_operations.h"
#include "operating/streams.h"

namespace operating::real {

// The file's size is never asked beforehand: reading goes on until read gives 0, so a file that
// reports size 0, as many under /proc do, still comes back whole. An empty file gives an empty
// string.
Result<std::string> ReadFile(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return PathError("open", path, errno);
  std::string content;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n == 0) return content;
    if (n < 0) {
      // A signal arrived before any byte was read, so nothing is lost by trying again.
      if (errno == EINTR) continue;
      return PathError("read", path, errno);
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

Result<std::vector<std::string>> Glob(const std::string& pattern) {
  glob_t matches{};
  int rc = ::glob(pattern.c_str(), 0, nullptr, &matches);
  std::vector<std::string> paths;
  // The path texts belong to matches, so they are copied into strings before globfree releases
  // them.
  if (rc == 0) paths.assign(matches.gl_pathv, matches.gl_pathv + matches.gl_pathc);
  ::globfree(&matches);
  if (rc == 0 || rc == GLOB_NOMATCH) return paths;
  return Error("glob " + pattern + ": " + (rc == GLOB_NOSPACE ? "out of memory" : "read error"));
}

Result<std::pair<std::string, std::shared_ptr<WriteCloser>>> CreateTempFile(const std::string& dir,
                                                                            const std::string& pattern) {
  if (pattern.find('/') != std::string::npos) {
    return Error("createtemp " + pattern + ": pattern contains path separator");
  }
  std::string base = dir;
  if (base.empty()) {
    base = Getenv("TMPDIR");
    if (base.empty()) base = "/tmp";
  }
  // The last star splits the pattern: "log*.txt" gives prefix "log" and suffix ".txt", hence
  // "/tmp/logXXXXXX.txt" in /tmp. Without a star the six X end the name.
  std::size_t star = pattern.rfind('*');
  std::string prefix = star == std::string::npos ? pattern : pattern.substr(0, star);
  std::string suffix = star == std::string::npos ? "" : pattern.substr(star + 1);
  std::string name = base + "/" + prefix + "XXXXXX" + suffix;
  // mkostemps overwrites the X in place, so afterwards name is the path of the created file. The
  // suffix length tells it where the X end.
  FileDescriptor fd(::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC));
  if (!fd.Valid()) return PathError("createtemp", base + "/" + pattern, errno);
  std::shared_ptr<WriteCloser> stream = std::make_shared<FileWriter>(std::move(fd), name);
  return std::make_pair(name, stream);
}

}  // namespace operating::real
