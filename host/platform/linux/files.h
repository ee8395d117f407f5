// The crash log's file operations on Linux: POSIX descriptors, refusals from errno.
#pragma once

#include <string_view>

#include "host/platform/file_refusals.h"
#include "host/platform/files.h"

namespace zok::platform {

// The reporter's code for an errno value at an open or a write of the log.
ErrorCode errno_code(FileOperation operation, int err);

// Only a regular file is written to: a FIFO, a socket or a device at the name is refused as access denied,
// as Windows refuses a folder. A symbolic link is followed only when the reporter's user or root owns it,
// any other is refused the same way. A created log gets mode 0644 before the umask.
class LinuxFileSystem : public FileSystem {
 public:
  Result<int> open_append(std::string_view text) override;
  ErrorCode write(int handle, std::string_view bytes) override;
  void close(int handle) override;
};

}  // namespace zok::platform
