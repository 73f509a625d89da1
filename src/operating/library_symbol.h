// A function of a shared library loaded with dlopen, found by its name.
#pragma once

#include <dlfcn.h>

namespace operating {

// Points slot at the function called name in library; false when the
// library has none.
template <typename Function>
bool FindSymbol(void* library, const char* name, Function*& slot) {
  void* symbol = ::dlsym(library, name);
  slot = reinterpret_cast<Function*>(symbol);
  return symbol != nullptr;
}

}  // namespace operating
