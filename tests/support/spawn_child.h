// Starts a program with its standard descriptors set up, and waits for a
// child to end, through interruptions.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "operating/error.h"

namespace testsupport {

// What one of the child's standard descriptors is.
struct ChildStream {
  enum class Kind { Inherited, Null, Descriptor, File };
  Kind kind = Kind::Inherited;
  int fd = -1;       // Descriptor: one of ours, or one the child has by then
  std::string path;  // File
  int flags = 0;     // File: open flags (O_WRONLY | O_CREAT | ...)

  static ChildStream Inherited() { return {}; }
  static ChildStream Null() { return {Kind::Null, -1, "", 0}; }
  // The descriptors are set in the order input, output, error, so that
  // Descriptor(STDOUT_FILENO) as the error joins it to the output.
  static ChildStream Descriptor(int fd) { return {Kind::Descriptor, fd, "", 0}; }
  static ChildStream File(std::string path, int flags) { return {Kind::File, -1, std::move(path), flags}; }
};

struct ChildSetup {
  // argv[0] is found through PATH unless it holds a slash.
  std::vector<std::string> argv;
  // NAME=value entries; none: this process's environment.
  std::optional<std::vector<std::string>> env;
  // The child's working directory; empty: ours.
  std::string directory;
  ChildStream input = ChildStream::Null();
  ChildStream output = ChildStream::Inherited();
  ChildStream error = ChildStream::Inherited();
};

// The started child's process id, or the error of posix_spawnp (its errno
// as the code).
operating::Result<pid_t> SpawnChild(const ChildSetup& setup);

// Waits for the child to end, through interruptions; its wait status.
operating::Result<int> WaitForChild(pid_t pid);

}  // namespace testsupport
