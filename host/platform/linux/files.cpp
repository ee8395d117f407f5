#include "host/platform/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/platform/paths.h"

namespace zok::platform {
namespace {

struct ErrnoCode {
  int err;
  ErrorCode code;
};

constexpr ErrnoCode kOpenErrors[] = {
    {ENOENT, code::kPathNotFound},      {ENOTDIR, code::kPathNotFound},
    {EACCES, code::kPermissionDenied},  {EPERM, code::kPermissionDenied},
    {EROFS, code::kPermissionDenied},   {ETXTBSY, code::kPermissionDenied},
    {EBUSY, code::kPermissionDenied},   {ENXIO, code::kDeviceUnavailable},
    {ENODEV, code::kDeviceUnavailable}, {ENOMEDIUM, code::kDeviceUnavailable},
};

// Everything else that stops a write (full disk, quota, I/O error) is the general path/file access error.
constexpr ErrnoCode kWriteErrors[] = {
    {EACCES, code::kPermissionDenied},
    {EPERM, code::kPermissionDenied},
};

template <size_t N>
ErrorCode look_up(const ErrnoCode (&table)[N], int err, ErrorCode otherwise) {
  for (const ErrnoCode& entry : table) {
    if (entry.err == err) return entry.code;
  }
  return otherwise;
}

}  // namespace

ErrorCode open_error_code(int err) {
  return look_up(kOpenErrors, err, code::kFileNotFound);
}

ErrorCode write_error_code(int err) {
  return look_up(kWriteErrors, err, code::kPathFileAccessError);
}

Result<int> LinuxFileSystem::open_append(std::string_view text) {
  // The empty text goes to open() as it is: ENOENT, path not found, as the original reports an empty name.
  const std::string path = to_linux_path(text);
  // O_APPEND puts every write at the end as it is at that moment, so a second writer's lines are never
  // overwritten; no lock, other processes may read and write the log meanwhile.
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_LARGEFILE, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {-1, open_error_code(errno)};
  return {fd, 0};
}

ErrorCode LinuxFileSystem::write(int handle, std::string_view bytes) {
  ssize_t written;
  do {
    written = ::write(handle, bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  if (written < 0) return write_error_code(errno);
  // A short write is how a full disk usually shows first; the rest is not retried.
  if (static_cast<size_t>(written) != bytes.size()) return code::kPathFileAccessError;
  return 0;
}

void LinuxFileSystem::close(int handle) {
  // Not retried on EINTR: Linux has released the descriptor either way.
  ::close(handle);
}

}  // namespace zok::platform
