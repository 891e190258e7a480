// A C library opened by its shared-object name on first use instead of being linked (it brings
// libraries the programs need at start for nothing else), kept for the process's life, and the
// functions a caller needs looked up into its own table.
#pragma once

#include <dlfcn.h>

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/result.h"

namespace quorla {

class SharedLibrary {
 public:
  // `what` names the library in the messages, e.g. "the HEIF library could not be loaded (...)".
  static Result<SharedLibrary> open(const char* soname, std::string_view what) {
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = ::dlerror();
      return fail(fmt::format("the {} library could not be loaded ({})", what, why ? why : soname));
    }
    return SharedLibrary(handle, soname, what);
  }

  // Looks `name` up into `function`; the first name that is not there is kept for `check`.
  template <class Function>
  void find(Function*& function, const char* name) {
    function = reinterpret_cast<Function*>(::dlsym(handle_, name));
    if (!function && missing_.empty()) missing_ = name;
  }

  // Every function found, or "the HEIF library libheif.so.1 has no heif_init".
  Status check() const {
    if (missing_.empty()) return {};
    return fail(fmt::format("the {} library {} has no {}", what_, soname_, missing_));
  }

 private:
  SharedLibrary(void* handle, const char* soname, std::string_view what) : handle_(handle), soname_(soname), what_(what) {}

  void* handle_;
  std::string soname_, what_, missing_;
};

}  // namespace quorla
