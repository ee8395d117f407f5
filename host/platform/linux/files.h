// The crash log's file operations on Linux: POSIX descriptors, refusals from errno.
#pragma once

#include <string_view>

#include "host/platform/files.h"

namespace zok::platform {

class LinuxFileSystem : public FileSystem {
 public:
  Result<int> open_append(std::string_view text) override;
  ErrorCode write(int handle, std::string_view bytes) override;
  void close(int handle) override;
};

}  // namespace zok::platform
