// The processes that still hold the write end of a child's output pipes:
// what a command left behind on this host, in or out of its process group,
// as long as it could still write to us.
#pragma once

#include <sys/types.h>

#include <vector>

namespace cluster {

// Sends signal to every process other than this one that holds the write
// end of one of pipes (inodes), as far as /proc lets this user see them.
// Returns how many were signalled.
int SignalPipeWriters(const std::vector<ino_t>& pipes, int signal);

}  // namespace cluster
