// Libraries opened on first use rather than at start-up: each linked library costs the start of every run
// its loading and relocation, and these serve only some runs (pictures that are not BMP, opening the log).
// Linux only: the Windows build links what it needs.
#pragma once

#include <dlfcn.h>

namespace zok {

class RuntimeLibrary {
 public:
  // `soname` as the loader finds it, e.g. "libfoo.so.1". Never closed: the libraries concerned register
  // types and threads that must outlive any use.
  explicit RuntimeLibrary(const char* soname) : handle_(open(soname)) {}
  RuntimeLibrary(const RuntimeLibrary&) = delete;
  RuntimeLibrary& operator=(const RuntimeLibrary&) = delete;

  bool loaded() const { return handle_ != nullptr; }

  // The function `name` of the library or of one it depends on; false when it is missing.
  template <class F>
  bool find(F& function, const char* name) const {
    function = handle_ ? reinterpret_cast<F>(symbol(name)) : nullptr;
    return function != nullptr;
  }

 private:
  static void* open(const char* soname) { return dlopen(soname, RTLD_NOW | RTLD_LOCAL); }
  void* symbol(const char* name) const { return dlsym(handle_, name); }
  void* handle_;
};

}  // namespace zok
