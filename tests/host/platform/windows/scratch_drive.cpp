// Scratch drives on Windows: a fresh folder of the temp drive. A Windows program cannot make a read-only or
// a full drive for itself (under Wine that takes a mount on the Linux side); the end-to-end scenarios under
// Wine give the reporter such drives instead.
#include "tests/host/platform/scratch_drive.h"

#include <windows.h>

#include "host/platform/windows/files.h"
#include "tests/host/platform/windows/scratch.h"

namespace zok::test {
namespace {

class WindowsDrive : public ScratchDrive {
 public:
  std::string name(const std::string& relative) const override { return dir_ / relative; }
  std::string read(const std::string& relative) const override { return read_all(name(relative)); }
  bool append_elsewhere(const std::string& relative, const std::string& bytes) override {
    HANDLE other =
        CreateFileA(name(relative).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (other == INVALID_HANDLE_VALUE) return false;
    SetFilePointer(other, 0, nullptr, FILE_END);
    DWORD written = 0;
    const bool whole = WriteFile(other, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                       written == bytes.size();
    CloseHandle(other);
    return whole;
  }
  platform::FileSystem& files() override { return files_; }

  std::string put(const std::vector<DriveEntry>& content) const {
    for (const DriveEntry& entry : content) {
      if (!entry.name.empty() && entry.name.back() == '\\') {
        if (!CreateDirectoryA(name(entry.name).c_str(), nullptr)) return "cannot make folder " + entry.name;
      } else {
        write_all(name(entry.name), entry.bytes);
        if (!exists(name(entry.name))) return "cannot write " + entry.name;
      }
    }
    return "";
  }

 private:
  ScratchDir dir_;
  platform::WindowsFileSystem files_;
};

}  // namespace

std::string cannot_make(DriveKind kind) {
  switch (kind) {
    case DriveKind::kWritable:
      return "";
    case DriveKind::kReadOnly:
      return "a read-only drive needs a mount outside the program";
    case DriveKind::kFull:
      return "a full drive needs a mount outside the program";
  }
  return "unknown kind";
}

std::string on_drive(DriveKind kind, const std::vector<DriveEntry>& content,
                     const std::function<std::string(ScratchDrive&)>& body) {
  if (std::string why = cannot_make(kind); !why.empty()) return "cannot: " + why;
  WindowsDrive drive;
  if (std::string why = drive.put(content); !why.empty()) return why;
  return body(drive);
}

}  // namespace zok::test
