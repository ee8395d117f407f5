// Scratch drives on Windows: a fresh folder of the temp drive, or one on the read-only and the full drive
// that tests/wine/file_drives mounts before the tests (a Windows program cannot make such drives for
// itself). ZOK_TEST_DRIVES names the Linux folder that holds them; Wine's drive Z: is the Linux root.
#include "tests/host/platform/scratch_drive.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "host/platform/windows/files.h"
#include "tests/host/platform/windows/scratch.h"

namespace zok::test {
namespace {

// The folder of the prepared drives as Windows names it; "" when none were prepared.
std::string prepared_drives() {
  const char* linux_path = std::getenv("ZOK_TEST_DRIVES");
  if (!linux_path || linux_path[0] != '/') return "";
  std::string path = std::string("Z:") + linux_path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return GetFileAttributesA((path + "\\full").c_str()) == INVALID_FILE_ATTRIBUTES ? "" : path;
}

// A folder of its own on a prepared drive, seen at `seen_at` and made and removed through `made_in` (the
// read-only drive is the store bound read-only).
class PreparedFolder {
 public:
  PreparedFolder(const std::string& made_in, const std::string& seen_at) {
    static std::atomic<unsigned> next{0};
    const std::string leaf = "case-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(next++);
    made_ = made_in + "\\" + leaf;
    seen_ = seen_at + "\\" + leaf;
    ok_ = CreateDirectoryA(made_.c_str(), nullptr) != 0;
  }
  ~PreparedFolder() {
    std::error_code ec;
    std::filesystem::remove_all(made_, ec);
  }
  PreparedFolder(const PreparedFolder&) = delete;
  PreparedFolder& operator=(const PreparedFolder&) = delete;
  bool ok() const { return ok_; }
  const std::string& made() const { return made_; }
  const std::string& seen() const { return seen_; }

 private:
  std::string made_, seen_;
  bool ok_ = false;
};

class WindowsDrive : public ScratchDrive {
 public:
  // `root` is where the case sees its files, `writable` where they are put beforehand.
  WindowsDrive(std::string root, std::string writable)
      : root_(std::move(root)), writable_(std::move(writable)) {}
  std::string name(const std::string& relative) const override { return root_ + "\\" + relative; }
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
      const std::string at = writable_ + "\\" + entry.name;
      if (!entry.name.empty() && entry.name.back() == '\\') {
        if (!CreateDirectoryA(at.c_str(), nullptr)) return "cannot make folder " + entry.name;
      } else {
        write_all(at, entry.bytes);
        if (!exists(at)) return "cannot write " + entry.name;
      }
    }
    return "";
  }

 private:
  std::string root_, writable_;
  platform::WindowsFileSystem files_;
};

}  // namespace

std::string cannot_make(DriveKind kind) {
  if (kind == DriveKind::kWritable || !prepared_drives().empty()) return "";
  return "no read-only or full drive: ZOK_TEST_DRIVES names none (tests/wine/file_drives prepares them)";
}

std::string null_device_name() {
  return "NUL";
}

std::string on_drive(DriveKind kind, const std::vector<DriveEntry>& content,
                     const std::function<std::string(ScratchDrive&)>& body) {
  if (std::string why = cannot_make(kind); !why.empty()) return "cannot: " + why;
  if (kind == DriveKind::kWritable) {
    ScratchDir dir;
    WindowsDrive drive(dir.path(), dir.path());
    if (std::string why = drive.put(content); !why.empty()) return why;
    return body(drive);
  }
  const std::string drives = prepared_drives();
  const std::unique_ptr<PreparedFolder> folder =
      kind == DriveKind::kReadOnly ? std::make_unique<PreparedFolder>(drives + "\\store", drives + "\\ro")
                                   : std::make_unique<PreparedFolder>(drives + "\\full", drives + "\\full");
  if (!folder->ok()) return "cannot make a folder on the prepared drive";
  WindowsDrive drive(folder->seen(), folder->made());
  if (std::string why = drive.put(content); !why.empty()) return why;
  return body(drive);
}

}  // namespace zok::test
