// Seccomp filters that make a system call fail, as a kernel without it or
// a container's filter would. Each lasts for the rest of the calling
// process and its children, so tests install them in a child of their own
// (RunInChild).
#pragma once

namespace testsupport {

// From now on the system call nr fails with errnum.
bool RefuseSystemCall(long nr, int errnum);

}  // namespace testsupport
