// The chain of active calls for the trace of a fatal message.
#pragma once

#include <string>
#include <vector>

namespace hxlog {

// Return addresses of the active calls, innermost first, as captured.
using CallChain = std::vector<void*>;

// Captures up to depth active calls, starting with the caller of this function.
CallChain captureCallChain(int depth);

// The trace of a chain captured inside Fatal: the logger's own fatal entries
// are dropped, so it starts at Fatal's caller; at most 31 entries, each
// "\n<function>\n\t<source path>:<line>", without a line feed at the end.
// Parts that cannot be found are left out or shown as "??".
std::string formatStackTrace(const CallChain& chain);

}  // namespace hxlog
