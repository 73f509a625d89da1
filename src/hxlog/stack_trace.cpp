// Call chains through the unwinder, named through the debug information of
// the loaded modules (elfutils' libdwfl, loaded at the first trace), inlined
// calls included. Where a module has no debug information, its entries give
// the module and the address within its file, and the trace ends with the
// module's build id, so that the trace resolves later against the matching
// debug file.
#include "hxlog/stack_trace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <dwarf.h>
#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "hxlog/libdw_functions.h"
#include "hxlog/module_address.h"

namespace hxlog {

namespace {

// Fatal's own entry counts as the first of these.
constexpr std::size_t maxEntries = 32 - 1;

struct Entry {
  std::string function;
  std::string file;
  int line = 0;
  // In place of the file, where no source line is known.
  std::optional<ModuleAddress> address;
};

std::string demangle(const char* name) {
  if (name == nullptr) return "";
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && plain ? std::string(plain.get()) : std::string(name);
}

// The name of an enclosing scope as it reads in a qualified name; empty
// for scopes that do not take part (the unit, lexical blocks).
std::string scopePart(const LibdwFunctions& dw, Dwarf_Die* scope) {
  const char* name = dw.dwarf_diename(scope);
  switch (dw.dwarf_tag(scope)) {
    case DW_TAG_namespace:
      return name ? name : "(anonymous namespace)";
    case DW_TAG_class_type:
    case DW_TAG_structure_type:
    case DW_TAG_union_type:
      return name ? name : "(anonymous class)";
    case DW_TAG_subprogram:
      return name ? name : "";
    default:
      return "";
  }
}

// The qualified name of a function's (or inlined call's) debug entry, such
// as "cmd::doSetup" or "hxlog::Fatal<char const*>", without parameters.
std::string dieFunctionName(const LibdwFunctions& dw, Dwarf_Die* die) {
  // The concrete entry refers back to the one that declares the function
  // in its namespace or class.
  Dwarf_Die declaration = *die;
  for (int hop = 0; hop < 8; ++hop) {
    Dwarf_Attribute attr;
    Dwarf_Die next;
    if (dw.dwarf_attr(&declaration, DW_AT_abstract_origin, &attr) == nullptr &&
        dw.dwarf_attr(&declaration, DW_AT_specification, &attr) == nullptr) {
      break;
    }
    if (dw.dwarf_formref_die(&attr, &next) == nullptr) break;
    declaration = next;
  }
  const char* name = dw.dwarf_diename(&declaration);
  if (name == nullptr) return "";
  std::string qualified;
  Dwarf_Die* scopes = nullptr;
  int count = dw.dwarf_getscopes_die(&declaration, &scopes);
  for (int i = count - 1; i >= 1; --i) {
    std::string part = scopePart(dw, &scopes[i]);
    if (!part.empty()) qualified += part + "::";
  }
  std::free(scopes);
  return qualified + name;
}

std::string callFile(const LibdwFunctions& dw, Dwarf_Die* cu, Dwarf_Die* inlined) {
  Dwarf_Attribute attr;
  Dwarf_Word index = 0;
  if (dw.dwarf_formudata(dw.dwarf_attr(inlined, DW_AT_call_file, &attr), &index) != 0) return "";
  Dwarf_Files* files = nullptr;
  std::size_t count = 0;
  if (dw.dwarf_getsrcfiles(cu, &files, &count) != 0 || index >= count) return "";
  const char* name = dw.dwarf_filesrc(files, index, nullptr, nullptr);
  return name ? name : "";
}

int callLine(const LibdwFunctions& dw, Dwarf_Die* inlined) {
  Dwarf_Attribute attr;
  Dwarf_Word line = 0;
  if (dw.dwarf_formudata(dw.dwarf_attr(inlined, DW_AT_call_line, &attr), &line) != 0) return 0;
  return static_cast<int>(line);
}

// Every function active at pc, innermost (inlined) first.
void describeAddress(const LibdwFunctions& dw, Dwfl* dwfl, Dwarf_Addr pc, std::vector<Entry>& out) {
  Dwfl_Module* module = dw.dwfl_addrmodule(dwfl, pc);
  std::string symbol = module ? demangle(dw.dwfl_module_addrname(module, pc)) : "";
  std::string file;
  int line = 0;
  if (module != nullptr) {
    if (Dwfl_Line* found = dw.dwfl_module_getsrc(module, pc)) {
      const char* name = dw.dwfl_lineinfo(found, nullptr, &line, nullptr, nullptr, nullptr);
      if (name) file = name;
    }
  }
  std::size_t before = out.size();
  Dwarf_Addr bias = 0;
  Dwarf_Die* cu = module ? dw.dwfl_module_addrdie(module, pc, &bias) : nullptr;
  // Past the innermost function, the scopes at pc are those around its
  // definition; the calls are the entries around it in the tree.
  Dwarf_Die* atPc = nullptr;
  int found = cu ? dw.dwarf_getscopes(cu, pc - bias, &atPc) : 0;
  Dwarf_Die* scopes = nullptr;
  int count = 0;
  for (int i = 0; i < found && count == 0; ++i) {
    int tag = dw.dwarf_tag(&atPc[i]);
    if (tag == DW_TAG_subprogram || tag == DW_TAG_inlined_subroutine) count = dw.dwarf_getscopes_die(&atPc[i], &scopes);
  }
  std::free(atPc);
  for (int i = 0; i < count; ++i) {
    int tag = dw.dwarf_tag(&scopes[i]);
    if (tag != DW_TAG_subprogram && tag != DW_TAG_inlined_subroutine) continue;
    std::string name = dieFunctionName(dw, &scopes[i]);
    if (name.empty() && tag == DW_TAG_subprogram) name = symbol;
    out.push_back({name.empty() ? "??" : name, file, line, std::nullopt});
    if (tag == DW_TAG_subprogram) break;
    // The function around an inlined call is at the place of the call.
    file = callFile(dw, cu, &scopes[i]);
    line = callLine(dw, &scopes[i]);
  }
  std::free(scopes);
  if (out.size() != before) return;
  if (!file.empty()) {
    out.push_back({symbol.empty() ? "??" : symbol, file, line, std::nullopt});
    return;
  }
  std::optional<ModuleAddress> address = FindModuleAddress(pc);
  std::string name = symbol.empty() ? (address ? "??" : fmt::format("{:#x}", pc)) : symbol;
  out.push_back({name, "", 0, std::move(address)});
}

// Without libdw: the exported symbol, as the loader knows it, and the
// place in the module.
void describeAddressByLoader(std::uintptr_t pc, std::vector<Entry>& out) {
  Dl_info info{};
  std::string name;
  // The address comes from the unwinder as a number; dladdr wants it back as a pointer.
  void* pointer = reinterpret_cast<void*>(pc);  // NOLINT(performance-no-int-to-ptr)
  if (::dladdr(pointer, &info) != 0 && info.dli_sname != nullptr) name = demangle(info.dli_sname);
  std::optional<ModuleAddress> address = FindModuleAddress(pc);
  if (name.empty()) name = address ? "??" : fmt::format("{:#x}", pc);
  out.push_back({name, "", 0, std::move(address)});
}

// The logger's own fatal entry points, under any template arguments, named
// from debug information or, without it, from the symbol table.
bool isFatalEntry(const std::string& function) {
  if (function == "hxlog::Fatal" || function == "hxlog::FatalMessage") return true;
  for (std::string_view stem : {"hxlog::FatalMessage(", "hxlog::Fatal<", "hxlog::Fatal("}) {
    std::size_t at = function.find(stem);
    if (at == 0 || (at != std::string::npos && function[at - 1] == ' ')) return true;
  }
  return false;
}

std::string formatEntry(const Entry& entry) {
  std::string text = "\n" + entry.function + "\n\t";
  if (entry.address) return text + fmt::format("{}+{:#x}", entry.address->module, entry.address->offset);
  text += entry.file.empty() ? "??" : entry.file;
  if (entry.line > 0) text += fmt::format(":{}", entry.line);
  return text;
}

// One line for each module that entries name by address, in the order of
// their first entry: "\nbuild-id <module> <hex>".
std::string formatBuildIds(const std::vector<Entry>& entries, std::size_t first, std::size_t end) {
  std::string text;
  std::vector<const ModuleAddress*> named;
  for (std::size_t i = first; i < end; ++i) {
    const std::optional<ModuleAddress>& address = entries[i].address;
    if (!address || address->buildId.empty()) continue;
    bool seen = false;
    for (const ModuleAddress* earlier : named) {
      seen = seen || (earlier->module == address->module && earlier->buildId == address->buildId);
    }
    if (seen) continue;
    named.push_back(&*address);
    text += fmt::format("\nbuild-id {} {}", address->module, address->buildId);
  }
  return text;
}

}  // namespace

__attribute__((noinline)) CallChain captureCallChain(int depth) {
  // Room for this function's own entry and for one of a sanitizer's
  // interceptor of backtrace, which come first.
  CallChain chain(static_cast<std::size_t>(depth) + 2);
  int captured = ::backtrace(chain.data(), depth + 2);
  chain.resize(captured > 0 ? static_cast<std::size_t>(captured) : 0);
  auto caller = std::find(chain.begin(), chain.end(), __builtin_return_address(0));
  chain.erase(chain.begin(), caller != chain.end() ? caller : chain.begin() + (chain.empty() ? 0 : 1));
  if (chain.size() > static_cast<std::size_t>(depth)) chain.resize(static_cast<std::size_t>(depth));
  return chain;
}

std::string formatStackTrace(const CallChain& chain) { return formatStackTrace(chain, LoadLibdw()); }

std::string formatStackTrace(const CallChain& chain, const LibdwFunctions* dw) {
  Dwfl* dwfl = nullptr;
  Dwfl_Callbacks callbacks{};
  if (dw != nullptr) {
    callbacks.find_elf = dw->dwfl_linux_proc_find_elf;
    callbacks.find_debuginfo = dw->dwfl_standard_find_debuginfo;
    dwfl = dw->dwfl_begin(&callbacks);
  }
  if (dwfl != nullptr) {
    dw->dwfl_report_begin(dwfl);
    if (dw->dwfl_linux_proc_report(dwfl, ::getpid()) != 0 || dw->dwfl_report_end(dwfl, nullptr, nullptr) != 0) {
      dw->dwfl_end(dwfl);
      dwfl = nullptr;
    }
  }
  std::vector<Entry> entries;
  for (void* address : chain) {
    // A return address points after the call; one byte back lies inside it.
    std::uintptr_t pc = reinterpret_cast<std::uintptr_t>(address) - 1;
    if (dwfl != nullptr) {
      describeAddress(*dw, dwfl, pc, entries);
    } else {
      describeAddressByLoader(pc, entries);
    }
  }
  if (dwfl != nullptr) dw->dwfl_end(dwfl);

  std::size_t first = 0;
  for (std::size_t i = 0; i < entries.size() && i < 16; ++i) {
    if (isFatalEntry(entries[i].function)) first = i + 1;
  }
  const std::size_t end = std::min(entries.size(), first + maxEntries);
  std::string trace;
  for (std::size_t i = first; i < end; ++i) trace += formatEntry(entries[i]);
  return trace + formatBuildIds(entries, first, end);
}

}  // namespace hxlog
