// Loading libdw and finding its functions by name.
#include "hxlog/libdw_functions.h"

#include <dlfcn.h>

#include "operating/library_symbol.h"

namespace hxlog {

std::optional<LibdwFunctions> LoadLibdwFrom(const char* library) {
  // RTLD_NOW resolves the library's undefined functions here, so one that is missing fails the
  // load and not a later call in mid-trace.
  void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return std::nullopt;
  LibdwFunctions f;
  // Each slot is found under its own name.
#define TUVO_FIND(function) operating::FindSymbol(handle, #function, f.function)
  // The chain stops at the first name not found. A slot added to LibdwFunctions needs its own term
  // here, or it stays nullptr in a result that counts as complete.
  bool found = TUVO_FIND(dwfl_begin) && TUVO_FIND(dwfl_end) && TUVO_FIND(dwfl_report_begin) &&
               TUVO_FIND(dwfl_report_end) && TUVO_FIND(dwfl_linux_proc_report) && TUVO_FIND(dwfl_linux_proc_find_elf) &&
               TUVO_FIND(dwfl_standard_find_debuginfo) && TUVO_FIND(dwfl_addrmodule) &&
               TUVO_FIND(dwfl_module_addrname) && TUVO_FIND(dwfl_module_getsrc) && TUVO_FIND(dwfl_lineinfo) &&
               TUVO_FIND(dwfl_module_addrdie) && TUVO_FIND(dwfl_module_info) && TUVO_FIND(dwarf_getscopes) &&
               TUVO_FIND(dwarf_getscopes_die) && TUVO_FIND(dwarf_tag) && TUVO_FIND(dwarf_diename) &&
               TUVO_FIND(dwarf_attr) && TUVO_FIND(dwarf_formref_die) && TUVO_FIND(dwarf_formudata) &&
               TUVO_FIND(dwarf_getsrcfiles) && TUVO_FIND(dwarf_filesrc);
#undef TUVO_FIND
  if (!found) {
    ::dlclose(handle);
    return std::nullopt;
  }
  // The handle is dropped without dlclose because the pointers in f lead into the mapped library.
  return f;
}

const LibdwFunctions* LoadLibdw() {
  // Initialised once, even with several threads calling; a failed load is kept too and not tried
  // again.
  static const std::optional<LibdwFunctions> loaded = LoadLibdwFrom(libdwName);
  return loaded ? &*loaded : nullptr;
}

}  // namespace hxlog
