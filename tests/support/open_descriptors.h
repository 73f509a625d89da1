// An open-file limit that leaves an exact number of descriptors free, for
// tests that run just inside it.
#pragma once

#include <sys/resource.h>

#include <cstddef>

namespace testsupport {

// The limit below which exactly `free` descriptor numbers are unused now.
// Counting open descriptors is not enough: one inherited above the limit
// (a shell's or a harness's high-numbered descriptor) takes no room under
// it, and would leave one more than meant.
rlim_t OpenFileLimitLeaving(std::size_t free);

}  // namespace testsupport
