// Loading libpq and finding its functions by name.
#include "dbconn/libpq_functions.h"

#include <dlfcn.h>

#include <string>

#include "operating/library_symbol.h"

namespace dbconn {

namespace {

// dlerror clears the message it returns, so call this once per failure, before any other dl call.
std::string lastLoadError(const char* library) {
  const char* reason = ::dlerror();
  return std::string("cannot load ") + library + ": " + (reason != nullptr ? reason : "unknown error");
}

}  // namespace

operating::Result<LibpqFunctions> LoadLibpqFrom(const char* library) {
  // RTLD_NOW makes unresolved functions fail here rather than at a later call; RTLD_LOCAL keeps
  // the library's symbols from resolving references in libraries loaded later.
  void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return operating::Error(lastLoadError(library));
  LibpqFunctions f;
  // Each slot is found under its own name.
#define TUVO_FIND(function) operating::FindSymbol(handle, #function, f.function)
  // The chain stops at the first name not found, so no later lookup follows the failed one.
  bool found = TUVO_FIND(PQconnectdb) && TUVO_FIND(PQfinish) && TUVO_FIND(PQstatus) && TUVO_FIND(PQreset) &&
               TUVO_FIND(PQerrorMessage) && TUVO_FIND(PQhost) && TUVO_FIND(PQport) && TUVO_FIND(PQsetNoticeProcessor) &&
               TUVO_FIND(PQexecParams) && TUVO_FIND(PQresultStatus) && TUVO_FIND(PQresultErrorField) &&
               TUVO_FIND(PQresultErrorMessage) && TUVO_FIND(PQnfields) && TUVO_FIND(PQntuples) && TUVO_FIND(PQfname) &&
               TUVO_FIND(PQgetisnull) && TUVO_FIND(PQgetvalue) && TUVO_FIND(PQgetlength) && TUVO_FIND(PQclear);
#undef TUVO_FIND
  if (!found) {
    // Read before dlclose, which could replace the pending message.
    std::string why = lastLoadError(library);
    ::dlclose(handle);
    return operating::Error(why);
  }
  return f;
}

operating::Result<const LibpqFunctions*> LoadLibpq() {
  // A failure is kept as well: later calls return the same error without another attempt.
  static const operating::Result<LibpqFunctions> loaded = LoadLibpqFrom(libpqName);
  if (!loaded) return loaded.error();
  // Points into the static, so pools can keep referring to it.
  return &*loaded;
}

}  // namespace dbconn
