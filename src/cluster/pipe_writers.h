// What a child left behind on this host, found through /proc: the
// processes that still hold the write end of its output pipes, in or out
// of its process group, and the members left in its group.
#pragma once

#include <sys/types.h>

#include <vector>

namespace cluster {

// Sends signal to every process other than this one that holds the write
// end of one of pipes (inodes), as far as /proc lets this user see them.
// Returns how many were signalled.
int SignalPipeWriters(const std::vector<ino_t>& pipes, int signal);

// Whether a process other than group's leader still runs in group (a
// zombie runs no more), as far as /proc lets this user see.
bool GroupHasOthers(pid_t group);

}  // namespace cluster
