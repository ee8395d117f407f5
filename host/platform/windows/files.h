// The crash log's file operations on Windows: Win32 file handles, refusals straight from GetLastError.
#pragma once

#include <string_view>
#include <vector>

#include "host/platform/file_refusals.h"
#include "host/platform/files.h"

namespace zok::platform {

// The reporter's code for a GetLastError value (a DWORD) at an open or a write of the log.
ErrorCode last_error_code(FileOperation operation, unsigned long err);

// The text is the file name as Windows resolves it ("\zoklog.txt" is the root of the current drive).
// Handles given out are small slot numbers, not the Win32 handles themselves.
class WindowsFileSystem : public FileSystem {
 public:
  WindowsFileSystem() = default;
  WindowsFileSystem(const WindowsFileSystem&) = delete;
  WindowsFileSystem& operator=(const WindowsFileSystem&) = delete;
  ~WindowsFileSystem() override;

  Result<int> open_append(std::string_view text) override;
  ErrorCode write(int handle, std::string_view bytes) override;
  void close(int handle) override;

 private:
  void* native(int handle) const;
  std::vector<void*> open_;  // slot -> HANDLE, nullptr when free
};

}  // namespace zok::platform
