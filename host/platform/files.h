// What the reporter needs of the platform's files: the crash log, written through a slot that only ever
// appends, the pictures and fonts it reads, and standard streams that none of its own files can take over.
#pragma once

#include <string>
#include <string_view>

#include "host/status.h"

namespace zok::platform {

// Opens a picture or a font for reading. Never waits on the file: anything but a plain file (a pipe, a
// device, a folder) is refused. The C runtime's file number, not handed on to started programs, or -1.
int open_input_file(const std::string& path);

// Where standard input, output or error is missing at start, puts a stream there that reads nothing or
// takes everything away, so that no file the reporter opens later takes its place and gets what is meant
// for it.
void fill_standard_descriptors();

// The crash log's file services: a seam, so that refusals the platform will not give on demand can be faked.
// Handles are small numbers of the platform's choosing; a refused open gives -1 with its code.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // Opens the file named as the reporter names it ("\zoklog.txt": backslashes between folders, a leading one
  // for the root of the current drive) for appending. A missing file is created, an existing one is never
  // truncated. Other programs may read and write the file while it is open, and no lock is taken. A folder
  // under that name is refused; what else is refused is each platform's to say. Refusals: 76 when a folder
  // on the way is missing, 70 when writing is not allowed there, 68 when the drive or device is not there,
  // 53 for anything else.
  virtual Result<int> open_append(std::string_view text) = 0;
  // Hands all the bytes to the platform at once; they land at the end of the file as it is at that moment,
  // after whatever others have written meanwhile. 70 when writing is not allowed, 75 for any other failure,
  // a short write (how a full disk shows) among them.
  virtual ErrorCode write(int handle, std::string_view bytes) = 0;
  // Frees the handle; one that is not open is left alone.
  virtual void close(int handle) = 0;
};

}  // namespace zok::platform
