#pragma once

#include <dlfcn.h>

namespace mq::util {

// Looks up a function of a library opened with dlopen (the libraries it brought along are
// searched too); false when it has none of that name.
template <typename Function>
bool bind_symbol(void* library, const char* name, Function& out) {
  out = reinterpret_cast<Function>(::dlsym(library, name));
  return out != nullptr;
}

}  // namespace mq::util
