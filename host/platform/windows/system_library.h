// A function of a system library, loaded on first use: the shell's libraries (SHELL32 and what it pulls
// in) are needed only once the crash log is opened, long after the first frame.
#pragma once

#include <windows.h>

namespace zok::platform {

// The function `name` of `library` from the system folder (never the program's own), or null. The library
// stays loaded for the rest of the process.
template <class Function>
Function* system_function(const wchar_t* library, const char* name) {
  HMODULE module = GetModuleHandleW(library);
  if (!module) module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) return nullptr;
  // Through void(*)(), which converts to any function pointer without a warning.
  return reinterpret_cast<Function*>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace zok::platform
