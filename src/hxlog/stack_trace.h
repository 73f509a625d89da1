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
// are dropped, so it starts at Fatal's caller; at most 31 entries. An entry
// with debug information is "\n<function>\n\t<source path>:<line>", one for
// each inlined call at the address too; parts that cannot be found are left
// out or shown as "??". An entry without it is "\n<symbol>\n\t<module>+0x<hex>",
// the symbol "??" where none is known and the hex the address within the
// module's file. After the entries, each module named so comes once, in the
// order of its first entry, as "\nbuild-id <module> <hex>" (none for a module
// without a build id). No line feed at the end. Names, files and lines come
// from the debug information through libdw, loaded at the first trace.
std::string formatStackTrace(const CallChain& chain);

struct LibdwFunctions;

// The same trace through the given libdw functions; without them (nullptr)
// every entry has the second form, with the symbol that the loader knows.
std::string formatStackTrace(const CallChain& chain, const LibdwFunctions* libdw);

}  // namespace hxlog
