// Scratch drives of the platform's own file system, for the file cases that both platforms share: each
// platform makes them its own way (linux/scratch_drive.cpp, windows/scratch_drive.cpp).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/platform/files.h"

namespace zok::test {

enum class DriveKind {
  kWritable,  // an ordinary folder
  kReadOnly,  // its content is put there first; then nothing may be written or created
  kFull,      // 8 KiB in all, empty at the start
};

// Something on the drive before the case begins: a file with its bytes, or a folder when the name ends in
// a backslash.
struct DriveEntry {
  std::string name;
  std::string bytes;
};

class ScratchDrive {
 public:
  virtual ~ScratchDrive() = default;
  // The name the reporter would give the file `relative` (backslashes between folders) on this drive.
  virtual std::string name(const std::string& relative) const = 0;
  // The file's bytes as they are now; "" when it is missing.
  virtual std::string read(const std::string& relative) const = 0;
  // Another program opens the file for reading and writing, sharing both, and appends `bytes`.
  virtual bool append_elsewhere(const std::string& relative, const std::string& bytes) = 0;
  // The platform's own file system, the one the reporter uses.
  virtual platform::FileSystem& files() = 0;
};

// The platform's own name of a device that takes every byte and keeps none (/dev/null, NUL).
std::string null_device_name();

// Why this platform cannot make a drive of `kind` in a unit test; "" when it can.
std::string cannot_make(DriveKind kind);

// Runs `body` on a fresh drive of `kind` that holds `content`, and gives back what it returned, or what went
// wrong in making the drive. The body may run in another process: it reports through its text alone.
std::string on_drive(DriveKind kind, const std::vector<DriveEntry>& content,
                     const std::function<std::string(ScratchDrive&)>& body);

}  // namespace zok::test
