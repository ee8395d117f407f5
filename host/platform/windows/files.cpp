#include "host/platform/windows/files.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <string>

namespace zok::platform {
namespace {

struct WinCode {
  DWORD err;
  ErrorCode code;
};

constexpr WinCode kOpenErrors[] = {
    {ERROR_PATH_NOT_FOUND, code::kPathNotFound},     {ERROR_ACCESS_DENIED, code::kPermissionDenied},
    {ERROR_WRITE_PROTECT, code::kPermissionDenied},  {ERROR_SHARING_VIOLATION, code::kPermissionDenied},
    {ERROR_LOCK_VIOLATION, code::kPermissionDenied}, {ERROR_INVALID_DRIVE, code::kDeviceUnavailable},
    {ERROR_NOT_READY, code::kDeviceUnavailable},
};

// A full disk (ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL) and everything else is the general access error.
constexpr WinCode kWriteErrors[] = {
    {ERROR_ACCESS_DENIED, code::kPermissionDenied},
    {ERROR_LOCK_VIOLATION, code::kPermissionDenied},
};

template <size_t N>
ErrorCode look_up(const WinCode (&table)[N], DWORD err, ErrorCode otherwise) {
  for (const WinCode& entry : table) {
    if (entry.err == err) return entry.code;
  }
  return otherwise;
}

}  // namespace

ErrorCode open_error_code(int err) {
  return look_up(kOpenErrors, static_cast<DWORD>(err), code::kFileNotFound);
}

ErrorCode write_error_code(int err) {
  return look_up(kWriteErrors, static_cast<DWORD>(err), code::kPathFileAccessError);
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
  if (h == INVALID_HANDLE_VALUE) return {-1, open_error_code(static_cast<int>(GetLastError()))};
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
  if (!h) return write_error_code(ERROR_INVALID_HANDLE);
  if (bytes.size() > MAXDWORD) return code::kPathFileAccessError;
  DWORD written = 0;
  if (!WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
    return write_error_code(static_cast<int>(GetLastError()));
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
