// How many descriptors this process has open, for tests that set the
// open-file limit just above what is in use.
#pragma once

#include <cstddef>

namespace testsupport {

std::size_t OpenDescriptors();

}  // namespace testsupport
