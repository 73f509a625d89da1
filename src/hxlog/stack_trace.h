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
// Parts that cannot be found are left out or shown as "??". Names, files and
// lines come from the debug information through libdw, loaded at the first
// trace.
std::string formatStackTrace(const CallChain& chain);

struct LibdwFunctions;

// The same trace through the given libdw functions; without them (nullptr)
// each entry is the exported symbol and the module that the loader knows.
std::string formatStackTrace(const CallChain& chain, const LibdwFunctions* libdw);

}  // namespace hxlog
