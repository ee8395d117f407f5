// Libraries opened on first use rather than at start-up: each linked library costs the start of every run
// its loading and relocation, and these serve only some runs (pictures that are not BMP, opening the log).
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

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
#ifdef _WIN32
  // A DLL by its file name; a Linux soname finds nothing, and the caller takes its fallback.
  static void* open(const char* name) {
    return reinterpret_cast<void*>(LoadLibraryA(name));
  }
  void* symbol(const char* name) const {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
  }
#else
  static void* open(const char* soname) {
    return dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  }
  void* symbol(const char* name) const {
    return dlsym(handle_, name);
  }
#endif
  void* handle_;
};

}  // namespace zok
