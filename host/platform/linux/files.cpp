#include "host/platform/linux/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "host/platform/paths.h"

namespace zok::platform {
namespace {

// Every refusal the kernel gives at an open or a write that the reporter tells apart; the rest (a full
// disk, a quota, an I/O error, too many open files) takes the table's default.
constexpr Refusal<int> kRefusals[] = {
    {ENOENT, code::kPathNotFound, code::kPathFileAccessError},
    {ENOTDIR, code::kPathNotFound, code::kPathFileAccessError},
    {EACCES, code::kPermissionDenied, code::kPermissionDenied},
    {EPERM, code::kPermissionDenied, code::kPermissionDenied},
    {EROFS, code::kPermissionDenied, code::kPathFileAccessError},
    {ETXTBSY, code::kPermissionDenied, code::kPathFileAccessError},
    {EBUSY, code::kPermissionDenied, code::kPathFileAccessError},
    {EISDIR, code::kPermissionDenied, code::kPathFileAccessError},
    {ENXIO, code::kDeviceUnavailable, code::kPathFileAccessError},
    {ENODEV, code::kDeviceUnavailable, code::kPathFileAccessError},
    {ENOMEDIUM, code::kDeviceUnavailable, code::kPathFileAccessError},
};

ErrorCode open_refused(int err) {
  return errno_code(FileOperation::kOpen, err);
}

}  // namespace

ErrorCode errno_code(FileOperation operation, int err) {
  return refusal_code(kRefusals, operation, err);
}

namespace {

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// A link is followed only when the reporter's user or root made it: one that another user planted in a
// shared drive root must not steer a reporter run by root into some file of root's.
bool trusted_link_owner(uid_t owner) {
  return owner == ::geteuid() || owner == 0;
}

// Where the link held by `link_fd` points, relative links taken from the folder of `path`. Read from the
// link that was checked, so swapping the link after the check changes nothing.
bool link_target(int link_fd, const std::string& path, std::string& target) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlinkat(link_fd, "", buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return false;
  target.assign(buf, static_cast<size_t>(n));
  if (target.front() != '/') {
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) target.insert(0, path, 0, slash + 1);
  }
  return true;
}

bool clear_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

constexpr int kWriteFlags = O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC | O_LARGEFILE;
// As many links and lost races as the kernel follows links in one path.
constexpr int kMaxHops = 40;

}  // namespace

Result<int> LinuxFileSystem::open_append(std::string_view text) {
  // The empty text goes to open() as it is: ENOENT, path not found (76), as CreateFileA refuses an empty
  // name on Windows with ERROR_PATH_NOT_FOUND.
  std::string path = native_path(text);
  // What is at the path is looked at through an O_PATH descriptor first, which opens nothing: a FIFO or a
  // device is never opened, so it can neither block the script nor be woken. Only a regular file is
  // opened for writing, and only when it is the very file that was looked at.
  for (int hop = 0; hop < kMaxHops; ++hop) {
    const int held = open_retrying(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (held < 0) {
      if (errno != ENOENT) return {-1, open_refused(errno)};
      // Missing: created here and now. O_EXCL also refuses a link planted meanwhile, which is then looked
      // at in the next round.
      const int fd = open_retrying(path.c_str(), kWriteFlags | O_CREAT | O_EXCL, 0644);
      if (fd >= 0) return {fd, 0};
      if (errno == EEXIST) continue;
      return {-1, open_refused(errno)};
    }
    struct stat seen {};
    if (::fstat(held, &seen) != 0) {
      const int err = errno;
      ::close(held);
      return {-1, open_refused(err)};
    }
    if (S_ISLNK(seen.st_mode)) {
      std::string target;
      const bool trusted = trusted_link_owner(seen.st_uid) && link_target(held, path, target);
      ::close(held);
      if (!trusted) return {-1, code::kPermissionDenied};
      path = std::move(target);
      continue;
    }
    if (!S_ISREG(seen.st_mode)) {
      // Windows refuses a folder or a device opened for writing as access denied.
      ::close(held);
      return {-1, code::kPermissionDenied};
    }
    // O_APPEND puts every write at the end as it is at that moment, so a second writer's lines are never
    // overwritten; no lock, other processes may read and write the log meanwhile. O_NONBLOCK and
    // O_NOFOLLOW in case the file was swapped since it was looked at; O_CREAT keeps the kernel's own
    // checks of an existing file in a shared folder (protected_regular) as they were.
    const int fd = open_retrying(path.c_str(), kWriteFlags | O_CREAT | O_NONBLOCK | O_NOFOLLOW, 0644);
    const int err = errno;
    ::close(held);
    if (fd < 0) {
      if (err == ELOOP || err == ENXIO || err == EISDIR || err == ENOENT) continue;
      return {-1, open_refused(err)};
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino ||
        !clear_nonblocking(fd)) {
      ::close(fd);
      continue;
    }
    return {fd, 0};
  }
  return {-1, open_refused(ELOOP)};
}

ErrorCode LinuxFileSystem::write(int handle, std::string_view bytes) {
  ssize_t written;
  do {
    written = ::write(handle, bytes.data(), bytes.size());
  } while (written < 0 && errno == EINTR);
  if (written < 0) return errno_code(FileOperation::kWrite, errno);
  // A short write is how a full disk usually shows first; the rest is not retried.
  if (static_cast<size_t>(written) != bytes.size()) return code::kPathFileAccessError;
  return 0;
}

int open_input_file(const std::string& path) {
  // Without O_NONBLOCK a FIFO with no writer would hold the script thread in open() for good.
  const int fd = open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_LARGEFILE);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !clear_nonblocking(fd)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

void fill_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open() gives the lowest free number, which is `fd` itself while it is closed.
    const int got = open_retrying("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got >= 0 && got != fd) {
      ::dup2(got, fd);
      ::close(got);
    }
  }
}

void LinuxFileSystem::close(int handle) {
  // Not retried on EINTR: Linux has released the descriptor either way.
  ::close(handle);
}

}  // namespace zok::platform
