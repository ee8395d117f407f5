/*
 * Asks Windows for the executable's path with a growing buffer, cuts it after the last separator
 * and makes that folder the working directory; a failed step ends the chain.
 */
#include "host/platform/windows/own_folder.h"

#include <vector>

namespace zok::platform {

std::optional<std::wstring> read_growing(const std::function<DWORD(wchar_t*, DWORD)>& fill, DWORD first_size,
                                         DWORD limit) {
  DWORD size = first_size < 1 ? 1 : first_size;
  for (;;) {
    std::vector<wchar_t> buf(size);
    const DWORD n = fill(buf.data(), size);
    if (n == 0) return std::nullopt;
    // A cut text comes back as `size` characters (with or without a terminator, by the system's age).
    if (n < size) return std::wstring(buf.data(), n);
    if (size >= limit) return std::nullopt;
    // Comparing with half the limit avoids overflow and makes the last try exactly `limit`: by
    // default 260, 520 and so on to 16640, then 32768.
    size = size > limit / 2 ? limit : size * 2;
  }
}

std::optional<std::wstring> own_executable() {
  return read_growing([](wchar_t* buf, DWORD size) { return GetModuleFileNameW(nullptr, buf, size); });
}

std::wstring folder_of(const std::wstring& file) {
  const auto slash = file.find_last_of(L"\\/");
  // The separator stays because "C:" alone would mean that drive's current directory, not its
  // root.
  return slash == std::wstring::npos ? std::wstring() : file.substr(0, slash + 1);
}

bool enter_own_folder() {
  const std::optional<std::wstring> exe = own_executable();
  if (!exe) return false;
  const std::wstring folder = folder_of(*exe);
  return !folder.empty() && SetCurrentDirectoryW(folder.c_str()) != 0;
}

}  // namespace zok::platform
