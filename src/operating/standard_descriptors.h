// Start-up care for the process's standard descriptors, before anything
// else opens a file or a socket.
#pragma once

namespace operating {

// Notes which descriptors the caller handed over, open before this process
// opened any of its own: called first at start, before
// ReopenClosedStandardDescriptors. A later call notes them anew.
void NoteDescriptorsOpenAtStart();
// Whether fd was one of them (and so the caller's, as 3>file makes it),
// not one that this process opened itself, such as its log file or the
// null device in place of a closed standard stream.
bool OpenAtStart(int fd);

// Opens the null device on each of descriptors 0, 1 and 2 that is closed
// (cron, daemons, `>&-`), so that the log file or a database socket opened
// later never takes the place of a standard stream. Without a null device
// the descriptor stays closed.
void ReopenClosedStandardDescriptors();

// Makes a write to a pipe or socket that nobody reads fail with EPIPE
// instead of ending the process: `tuvo ... | head -1` must still run to its
// end, log every line and exit with its own status. Children start with
// every signal at its default disposition, so they are not affected.
void IgnoreBrokenPipes();

}  // namespace operating
