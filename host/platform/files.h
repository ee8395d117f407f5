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

// Opens a picture or a font for reading. Never waits on the file: anything but a regular file (a FIFO, a
// device, a folder) is refused. The descriptor, closed on exec, or -1.
int open_input_file(const std::string& path);

// Gives standard input, output and error to /dev/null where they are closed, so that no file the reporter
// opens later takes their numbers and gets what is meant for them.
void fill_standard_descriptors();

// The file services the crash log uses: a seam, so that faults the kernel cannot give here can be faked.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens the file named by a Windows-style text for appending, creating it (mode 0644 before the umask)
  // when missing and never truncating it; other processes may read and write it meanwhile. Only a regular
  // file is written to; a symbolic link is followed only when the reporter's user or root owns it.
  virtual Result<int> open_append(std::string_view text) = 0;
  // Hands all the bytes to the operating system in one write; a short write is a failure (75).
  virtual ErrorCode write(int handle, std::string_view bytes) = 0;
  virtual void close(int handle) = 0;
};

}  // namespace zok::platform
