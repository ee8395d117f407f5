#include "host/platform/windows/files.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <string>
#include <type_traits>

namespace zok::platform {
namespace {

static_assert(std::is_same_v<DWORD, unsigned long>, "last_error_code takes a DWORD as it is");

// Every refusal Windows gives at an open or a write that the reporter tells apart; the rest (a full disk,
// ERROR_DISK_FULL or ERROR_HANDLE_DISK_FULL, among them) takes the table's default.
constexpr Refusal<DWORD> kRefusals[] = {
    {ERROR_PATH_NOT_FOUND, code::kPathNotFound, code::kPathFileAccessError},
    {ERROR_ACCESS_DENIED, code::kPermissionDenied, code::kPermissionDenied},
    {ERROR_WRITE_PROTECT, code::kPermissionDenied, code::kPathFileAccessError},
    {ERROR_SHARING_VIOLATION, code::kPermissionDenied, code::kPathFileAccessError},
    {ERROR_LOCK_VIOLATION, code::kPermissionDenied, code::kPermissionDenied},
    {ERROR_INVALID_DRIVE, code::kDeviceUnavailable, code::kPathFileAccessError},
    {ERROR_NOT_READY, code::kDeviceUnavailable, code::kPathFileAccessError},
};

}  // namespace

ErrorCode last_error_code(FileOperation operation, unsigned long err) {
  return refusal_code(kRefusals, operation, err);
}

int open_input_file(const std::string& path) {
  // A device name (CON, a COM port) opens as readily as a file and may never give a byte: only a regular
  // file is read.
  const int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return -1;
  struct _stat64 st {};
  if (_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) {
    _close(fd);
    return -1;
  }
  return fd;
}

void fill_standard_descriptors() {
  // Nothing to fill: the crash log is written through a handle of its own, never a C runtime descriptor, so
  // nothing the reporter prints can land in it.
}

WindowsFileSystem::~WindowsFileSystem() {
  for (void* h : open_) {
    if (h) CloseHandle(h);
  }
}

void* WindowsFileSystem::native(int handle) const {
  if (handle < 0 || static_cast<size_t>(handle) >= open_.size()) return nullptr;
  return open_[static_cast<size_t>(handle)];
}

Result<int> WindowsFileSystem::open_append(std::string_view text) {
  // The empty name goes to CreateFileA as it is, and Windows refuses it.
  const std::string name(text);
  // Append-only access puts every write at the end as it is at that moment, so a second writer's lines are
  // never overwritten; read and write sharing, no lock: the viewer and Z.O.K may open the log meanwhile.
  HANDLE h = CreateFileA(name.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {-1, last_error_code(FileOperation::kOpen, GetLastError())};
  // A device or a pipe (NUL, a console; under Wine a link to /dev/null or a FIFO) takes the records and
  // keeps none: refused as a folder is, as on Linux.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return {-1, code::kPermissionDenied};
  }
  for (size_t slot = 0; slot < open_.size(); ++slot) {
    if (!open_[slot]) {
      open_[slot] = h;
      return {static_cast<int>(slot), 0};
    }
  }
  try {
    open_.push_back(h);
  } catch (...) {
    CloseHandle(h);
    throw;
  }
  return {static_cast<int>(open_.size() - 1), 0};
}

ErrorCode WindowsFileSystem::write(int handle, std::string_view bytes) {
  HANDLE h = native(handle);
  if (!h) return last_error_code(FileOperation::kWrite, ERROR_INVALID_HANDLE);
  if (bytes.size() > MAXDWORD) return code::kPathFileAccessError;
  DWORD written = 0;
  if (!WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
    return last_error_code(FileOperation::kWrite, GetLastError());
  // A short write is how a full disk can show; the rest is not retried.
  if (written != bytes.size()) return code::kPathFileAccessError;
  return 0;
}

void WindowsFileSystem::close(int handle) {
  HANDLE h = native(handle);
  if (!h) return;
  CloseHandle(h);
  open_[static_cast<size_t>(handle)] = nullptr;
}

}  // namespace zok::platform
