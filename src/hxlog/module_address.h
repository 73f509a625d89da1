// Where an address of the running program lies in the file it was loaded
// from, found through the loader's own program headers: enough to resolve a
// stack trace later against the matching debug file, with no debug
// information at hand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace hxlog {

struct ModuleAddress {
  // The module's file name without its directory ("tuvo", "libc.so.6").
  std::string module;
  // The address minus the module's load bias: the virtual address within
  // the file, as addr2line and eu-addr2line take it.
  std::uintptr_t offset = 0;
  // The module's GNU build id in lower-case hex; empty when it has none.
  std::string buildId;
};

// The loaded module whose segments hold the address; nothing when none does.
std::optional<ModuleAddress> FindModuleAddress(std::uintptr_t address);

}  // namespace hxlog
