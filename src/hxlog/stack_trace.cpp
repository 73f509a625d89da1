// Call chains through the unwinder, named through the debug information of
// the loaded modules (elfutils' libdwfl), inlined calls included.
#include "hxlog/stack_trace.h"

#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include <fmt/format.h>

namespace hxlog {

namespace {

// Fatal's own entry counts as the first of these.
constexpr std::size_t maxEntries = 32 - 1;

struct Entry {
  std::string function;
  std::string file;
  int line = 0;
};

std::string demangle(const char* name) {
  if (name == nullptr) return "";
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> plain(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                     &std::free);
  return status == 0 && plain ? std::string(plain.get()) : std::string(name);
}

// The name of an enclosing scope as it reads in a qualified name; empty
// for scopes that do not take part (the unit, lexical blocks).
std::string scopePart(Dwarf_Die* scope) {
  const char* name = dwarf_diename(scope);
  switch (dwarf_tag(scope)) {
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
std::string dieFunctionName(Dwarf_Die* die) {
  // The concrete entry refers back to the one that declares the function
  // in its namespace or class.
  Dwarf_Die declaration = *die;
  for (int hop = 0; hop < 8; ++hop) {
    Dwarf_Attribute attr;
    Dwarf_Die next;
    if (dwarf_attr(&declaration, DW_AT_abstract_origin, &attr) == nullptr &&
        dwarf_attr(&declaration, DW_AT_specification, &attr) == nullptr) {
      break;
    }
    if (dwarf_formref_die(&attr, &next) == nullptr) break;
    declaration = next;
  }
  const char* name = dwarf_diename(&declaration);
  if (name == nullptr) return "";
  std::string qualified;
  Dwarf_Die* scopes = nullptr;
  int count = dwarf_getscopes_die(&declaration, &scopes);
  for (int i = count - 1; i >= 1; --i) {
    std::string part = scopePart(&scopes[i]);
    if (!part.empty()) qualified += part + "::";
  }
  std::free(scopes);
  return qualified + name;
}

std::string callFile(Dwarf_Die* cu, Dwarf_Die* inlined) {
  Dwarf_Attribute attr;
  Dwarf_Word index = 0;
  if (dwarf_formudata(dwarf_attr(inlined, DW_AT_call_file, &attr), &index) != 0) return "";
  Dwarf_Files* files = nullptr;
  std::size_t count = 0;
  if (dwarf_getsrcfiles(cu, &files, &count) != 0 || index >= count) return "";
  const char* name = dwarf_filesrc(files, index, nullptr, nullptr);
  return name ? name : "";
}

int callLine(Dwarf_Die* inlined) {
  Dwarf_Attribute attr;
  Dwarf_Word line = 0;
  if (dwarf_formudata(dwarf_attr(inlined, DW_AT_call_line, &attr), &line) != 0) return 0;
  return static_cast<int>(line);
}

// Every function active at pc, innermost (inlined) first.
void describeAddress(Dwfl* dwfl, Dwarf_Addr pc, std::vector<Entry>& out) {
  Dwfl_Module* module = dwfl ? dwfl_addrmodule(dwfl, pc) : nullptr;
  std::string symbol = module ? demangle(dwfl_module_addrname(module, pc)) : "";
  std::string file;
  int line = 0;
  if (module != nullptr) {
    if (Dwfl_Line* found = dwfl_module_getsrc(module, pc)) {
      const char* name = dwfl_lineinfo(found, nullptr, &line, nullptr, nullptr, nullptr);
      if (name) file = name;
    }
  }
  std::size_t before = out.size();
  Dwarf_Addr bias = 0;
  Dwarf_Die* cu = module ? dwfl_module_addrdie(module, pc, &bias) : nullptr;
  Dwarf_Die* scopes = nullptr;
  int count = cu ? dwarf_getscopes(cu, pc - bias, &scopes) : 0;
  for (int i = 0; i < count; ++i) {
    int tag = dwarf_tag(&scopes[i]);
    if (tag != DW_TAG_subprogram && tag != DW_TAG_inlined_subroutine) continue;
    std::string name = dieFunctionName(&scopes[i]);
    if (name.empty() && tag == DW_TAG_subprogram) name = symbol;
    out.push_back({name.empty() ? "??" : name, file, line});
    if (tag == DW_TAG_subprogram) break;
    // The function around an inlined call is at the place of the call.
    file = callFile(cu, &scopes[i]);
    line = callLine(&scopes[i]);
  }
  std::free(scopes);
  if (out.size() == before) {
    std::string name = symbol.empty() ? fmt::format("{:#x}", pc) : symbol;
    if (file.empty() && module != nullptr) {
      const char* path = nullptr;
      dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, &path, nullptr);
      if (path) file = path;
    }
    out.push_back({name, file, line});
  }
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
  std::string text = "\n" + entry.function + "\n\t" + (entry.file.empty() ? "??" : entry.file);
  if (entry.line > 0) text += fmt::format(":{}", entry.line);
  return text;
}

}  // namespace

__attribute__((noinline)) CallChain captureCallChain(int depth) {
  CallChain chain(static_cast<std::size_t>(depth) + 1);
  int captured = ::backtrace(chain.data(), depth + 1);
  chain.resize(captured > 0 ? static_cast<std::size_t>(captured) : 0);
  // The first address lies in this function.
  if (!chain.empty()) chain.erase(chain.begin());
  return chain;
}

std::string formatStackTrace(const CallChain& chain) {
  static const Dwfl_Callbacks callbacks = {dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo, nullptr,
                                           nullptr};
  Dwfl* dwfl = dwfl_begin(&callbacks);
  if (dwfl != nullptr) {
    dwfl_report_begin(dwfl);
    if (dwfl_linux_proc_report(dwfl, ::getpid()) != 0 || dwfl_report_end(dwfl, nullptr, nullptr) != 0) {
      dwfl_end(dwfl);
      dwfl = nullptr;
    }
  }
  std::vector<Entry> entries;
  for (void* address : chain) {
    // A return address points after the call; one byte back lies inside it.
    describeAddress(dwfl, reinterpret_cast<std::uintptr_t>(address) - 1, entries);
  }
  if (dwfl != nullptr) dwfl_end(dwfl);

  std::size_t first = 0;
  for (std::size_t i = 0; i < entries.size() && i < 16; ++i) {
    if (isFatalEntry(entries[i].function)) first = i + 1;
  }
  std::string trace;
  for (std::size_t i = first; i < entries.size() && i - first < maxEntries; ++i) trace += formatEntry(entries[i]);
  return trace;
}

}  // namespace hxlog
