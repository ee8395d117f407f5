// Scratch drives on Linux: a temp folder, or a tmpfs of the case's own in a private mount namespace (in a
// child process) that is made read-only or kept small enough to fill.
#include "tests/host/platform/scratch_drive.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/platform/linux/files.h"
#include "tests/host/platform/linux/in_child.h"
#include "tests/host/platform/linux/temp_folder.h"

namespace zok::test {
namespace {

using platform::test_support::TempFolder;

// Only the separators change, so "SAVES\A.DAT" becomes "SAVES/A.DAT"; letter case is kept and has
// to match the name on disk.
std::string slashed(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name;
}

// Names handed to the code under test keep their backslashes, while the helpers here open files
// through path(), so what they report does not depend on files_.
class LinuxDrive : public ScratchDrive {
 public:
  explicit LinuxDrive(std::string root) : root_(std::move(root)) {}
  std::string name(const std::string& relative) const override { return root_ + "\\" + relative; }
  // A file that cannot be opened reads as an empty string, just like an empty file.
  std::string read(const std::string& relative) const override {
    std::ifstream in(path(relative), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  bool append_elsewhere(const std::string& relative, const std::string& bytes) override {
    // Without O_CREAT the file must already exist; a missing one gives false.
    const int fd = ::open(path(relative).c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0) return false;
    // A short write, as when space runs out midway, counts as failure, though the bytes that
    // fitted stay in the file.
    const bool whole = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    return whole;
  }
  platform::FileSystem& files() override { return files_; }

  // Entries are made in order and the first failure stops the rest, so a folder (a name ending in
  // a backslash) must come before the files inside it.
  std::string put(const std::vector<DriveEntry>& content) const {
    for (const DriveEntry& entry : content) {
      if (!entry.name.empty() && entry.name.back() == '\\') {
        if (::mkdir(path(entry.name).c_str(), 0755) != 0) return "cannot make folder " + entry.name;
      } else if (!(std::ofstream(path(entry.name), std::ios::binary) << entry.bytes)) {
        return "cannot write " + entry.name;
      }
    }
    return "";
  }

 private:
  std::string path(const std::string& relative) const { return root_ + "/" + slashed(relative); }

  std::string root_;
  platform::LinuxFileSystem files_;
};

}  // namespace

std::string cannot_make(DriveKind) {
  return "";
}

std::string null_device_name() {
  return "/dev/null";
}

std::string on_drive(DriveKind kind, const std::vector<DriveEntry>& content,
                     const std::function<std::string(ScratchDrive&)>& body) {
  TempFolder folder;
  if (folder.path().empty()) return "no temp folder";
  // This kind runs body in the test's own process; for the others body runs in a child, so only
  // the returned string gets back, not changes to captured variables.
  if (kind == DriveKind::kWritable) {
    LinuxDrive drive(folder.path());
    if (std::string why = drive.put(content); !why.empty()) return why;
    return body(drive);
  }
  return platform::test_support::in_child([&]() -> std::string {
    alarm(30);  // a case that blocks ends the child, and fails, instead of hanging the suite
    if (unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    // The new namespace inherits mount propagation; without this step, on a shared root, the tmpfs
    // would also appear outside the child.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "make private failed";
    const char* options = kind == DriveKind::kFull ? "size=8k" : "size=64k";
    if (mount("zoktest", folder.path().c_str(), "tmpfs", 0, options) != 0)
      return std::string("tmpfs: ") + std::strerror(errno);
    LinuxDrive drive(folder.path());
    // Content goes in after the tmpfs is mounted, which would otherwise hide it, and before the
    // read-only remount, which would refuse it. It also uses up part of the size limit.
    if (std::string why = drive.put(content); !why.empty()) return why;
    if (kind == DriveKind::kReadOnly &&
        mount(nullptr, folder.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      return "remount failed";
    return body(drive);
  });
}

}  // namespace zok::test
