// The crash log's file operations, with Linux errors turned into the reporter's error codes.
#pragma once

#include <string>
#include <string_view>

#include "host/status.h"

namespace zok::platform {

// Error code of a refused open (errno value in, reporter code out).
ErrorCode open_error_code(int err);
// Error code of a failed write.
ErrorCode write_error_code(int err);

// The file services the crash log uses: a seam, so that faults the kernel cannot give here can be faked.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens the file named by a Windows-style text for appending, creating it (mode 0644 before the umask)
  // when missing and never truncating it; other processes may read and write it meanwhile.
  virtual Result<int> open_append(std::string_view text) = 0;
  // Hands all the bytes to the operating system in one write; a short write is a failure (75).
  virtual ErrorCode write(int handle, std::string_view bytes) = 0;
  virtual void close(int handle) = 0;
};

class LinuxFileSystem : public FileSystem {
 public:
  Result<int> open_append(std::string_view text) override;
  ErrorCode write(int handle, std::string_view bytes) override;
  void close(int handle) override;
};

}  // namespace zok::platform
