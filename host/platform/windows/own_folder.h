// The reporter's own folder on Windows, whatever its name holds: wide names throughout, and a buffer that
// grows until the executable's whole name fits, so that neither a long path nor characters outside the ANSI
// code page leave the reporter in the folder it was started from.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

namespace zok::platform {

// `fill(buffer, size)` keeps GetModuleFileNameW's contract: the length written (without the terminator)
// when the whole text fits in `size` characters, `size` or more when it was cut, 0 on failure. It is called
// with a buffer of `first_size` characters, doubled until the text fits; past `limit` characters (the
// longest path Windows has, by default) the text is taken as unreadable. The whole text, or nothing.
std::optional<std::wstring> read_growing(const std::function<DWORD(wchar_t*, DWORD)>& fill,
                                         DWORD first_size = MAX_PATH, DWORD limit = 32768);

// The running program's full file name.
std::optional<std::wstring> own_executable();

// The folder part of a file name, up to and with its last separator; empty when there is none.
std::wstring folder_of(const std::wstring& file);

// Makes the running program's folder the working directory; false (and nothing changed) when it cannot.
bool enter_own_folder();

}  // namespace zok::platform
