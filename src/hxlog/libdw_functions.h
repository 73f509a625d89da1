// The functions of elfutils' libdw that the stack trace calls, loaded at the
// first trace. Linking libdw would load it, and the compression libraries it
// needs, at every start of the program, for a trace that only a fatal
// condition takes.
#pragma once

#include <optional>

#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>

namespace hxlog {

struct LibdwFunctions {
  decltype(&::dwfl_begin) dwfl_begin = nullptr;
  decltype(&::dwfl_end) dwfl_end = nullptr;
  decltype(&::dwfl_report_begin) dwfl_report_begin = nullptr;
  decltype(&::dwfl_report_end) dwfl_report_end = nullptr;
  decltype(&::dwfl_linux_proc_report) dwfl_linux_proc_report = nullptr;
  decltype(&::dwfl_linux_proc_find_elf) dwfl_linux_proc_find_elf = nullptr;
  decltype(&::dwfl_standard_find_debuginfo) dwfl_standard_find_debuginfo = nullptr;
  decltype(&::dwfl_addrmodule) dwfl_addrmodule = nullptr;
  decltype(&::dwfl_module_addrname) dwfl_module_addrname = nullptr;
  decltype(&::dwfl_module_getsrc) dwfl_module_getsrc = nullptr;
  decltype(&::dwfl_lineinfo) dwfl_lineinfo = nullptr;
  decltype(&::dwfl_module_addrdie) dwfl_module_addrdie = nullptr;
  decltype(&::dwfl_module_info) dwfl_module_info = nullptr;
  decltype(&::dwarf_getscopes) dwarf_getscopes = nullptr;
  decltype(&::dwarf_getscopes_die) dwarf_getscopes_die = nullptr;
  decltype(&::dwarf_tag) dwarf_tag = nullptr;
  decltype(&::dwarf_diename) dwarf_diename = nullptr;
  decltype(&::dwarf_attr) dwarf_attr = nullptr;
  decltype(&::dwarf_formref_die) dwarf_formref_die = nullptr;
  decltype(&::dwarf_formudata) dwarf_formudata = nullptr;
  decltype(&::dwarf_getsrcfiles) dwarf_getsrcfiles = nullptr;
  decltype(&::dwarf_filesrc) dwarf_filesrc = nullptr;
};

// The shared library the functions come from.
inline constexpr const char* libdwName = "libdw.so.1";

// Loads the named library and finds every function above in it; nothing
// when it cannot be loaded or lacks one of them. A loaded library stays
// loaded until the process ends.
std::optional<LibdwFunctions> LoadLibdwFrom(const char* library);

// The functions of libdw.so.1, loaded at the first call; nullptr when the
// library is missing (the trace then names only what the loader knows).
const LibdwFunctions* LoadLibdw();

}  // namespace hxlog
