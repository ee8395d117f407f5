// The log file on Linux: errno tables, and real kernel faults in a mount namespace of the test's own,
// where each case gets a tmpfs it can make read-only, fill up or hand to an unprivileged user.
#include "host/platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "tests/host/platform/linux/in_child.h"

namespace zok::platform {
namespace {

constexpr uid_t kNobody = 65534;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

using test_support::in_child;

// A temp folder that is removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    std::string templ = "/tmp/zok_files_XXXXXX";
    if (mkdtemp(templ.data()) != nullptr) path_ = templ;
  }
  ~TempFolder() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs `body(mount point)` in a child with a private mount namespace and a fresh tmpfs of its own.
std::string on_own_tmpfs(const std::string& options,
                         const std::function<std::string(const std::string&)>& body) {
  TempFolder folder;
  return in_child([&]() -> std::string {
    if (folder.path().empty()) return "no temp folder";
    if (unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "make private failed";
    if (mount("zoktest", folder.path().c_str(), "tmpfs", 0, options.c_str()) != 0) {
      return std::string("tmpfs: ") + std::strerror(errno);
    }
    return body(folder.path());
  });
}

std::string code_of_open(const std::string& text) {
  LinuxFileSystem files;
  const Result<int> opened = files.open_append(text);
  if (opened.ok()) files.close(opened.value);
  return std::to_string(opened.code);
}

TEST(ErrorCodes, OpenErrnoTable) {
  struct Case {
    int err;
    ErrorCode code;
  } cases[] = {
      {ENOENT, 76},  {ENOTDIR, 76}, {EACCES, 70}, {EPERM, 70},  {EROFS, 70},
      {ETXTBSY, 70}, {EBUSY, 70},   {ENXIO, 68},  {ENODEV, 68}, {ENOMEDIUM, 68},
      {EISDIR, 53},  {EMFILE, 53},  {ENOSPC, 53}, {ELOOP, 53},  {0, 53},
  };
  for (const Case& c : cases) EXPECT_EQ(open_error_code(c.err), c.code) << std::strerror(c.err);
}

TEST(ErrorCodes, WriteErrnoTable) {
  struct Case {
    int err;
    ErrorCode code;
  } cases[] = {
      {EACCES, 70}, {EPERM, 70}, {ENOSPC, 75}, {EDQUOT, 75}, {EIO, 75},
      {EFBIG, 75},  {EBADF, 75}, {ENOENT, 75}, {EROFS, 75},  {0, 75},
  };
  for (const Case& c : cases) EXPECT_EQ(write_error_code(c.err), c.code) << std::strerror(c.err);
}

TEST(KernelFaults, ReadOnlyFilesystemRefusesNewAndExistingFiles) {
  const std::string seen = on_own_tmpfs("size=64k", [](const std::string& mnt) -> std::string {
    write_file(mnt + "/zoklog.txt", "old\r\n");
    if (mount(nullptr, mnt.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) return "remount failed";
    return code_of_open(mnt + "/zoklog.txt") + " " + code_of_open(mnt + "/new.txt");
  });
  EXPECT_EQ(seen, "70 70");
}

TEST(KernelFaults, FullDiskFailsTheWriteAndKeepsEveryEarlierByte) {
  // 8 KiB of tmpfs is two pages; the filler leaves 5 bytes, so the record gets a short write, then none.
  const std::string filler(8192 - 5, 'f');
  const std::string record = "12:34:56|PRG_ERR-# 53 @L# 106 | 1 | File not found\r\n";
  const std::string seen = on_own_tmpfs("size=8k", [&](const std::string& mnt) -> std::string {
    LinuxFileSystem files;
    const Result<int> opened = files.open_append(mnt + "/zoklog.txt");
    if (!opened.ok()) return "open " + std::to_string(opened.code);
    const ErrorCode first = files.write(opened.value, filler);
    const ErrorCode second = files.write(opened.value, record);
    const ErrorCode third = files.write(opened.value, "\r\n");
    files.close(opened.value);
    const std::string content = read_file(mnt + "/zoklog.txt");
    const bool intact = content.compare(0, filler.size(), filler) == 0 &&
                        record.compare(0, content.size() - filler.size(), content, filler.size()) == 0;
    return std::to_string(first) + " " + std::to_string(second) + " " + std::to_string(third) +
           (intact ? " intact " : " damaged ") + std::to_string(content.size());
  });
  EXPECT_EQ(seen, "0 75 75 intact 8192");
}

TEST(KernelFaults, MissingFoldersAndNonFoldersInThePath) {
  const std::string seen = on_own_tmpfs("size=64k", [](const std::string& mnt) -> std::string {
    write_file(mnt + "/plain.txt", "x");
    return code_of_open(mnt + "/missing/zoklog.txt") + " " + code_of_open(mnt + "/plain.txt/zoklog.txt") +
           " " + code_of_open("");
  });
  EXPECT_EQ(seen, "76 76 76");
}

TEST(KernelFaults, SocketsAreUnavailableDevicesAndFoldersAreNotFiles) {
  const std::string seen = on_own_tmpfs("size=64k", [](const std::string& mnt) -> std::string {
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = mnt + "/zoklog.sock";
    std::strncpy(addr.sun_path, sock_path.c_str(), sizeof addr.sun_path - 1);
    if (bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "bind failed";
    if (mkdir((mnt + "/folder").c_str(), 0755) != 0) return "mkdir failed";
    return code_of_open(sock_path) + " " + code_of_open(mnt + "/folder");
  });
  EXPECT_EQ(seen, "68 53");
}

TEST(KernelFaults, UnprivilegedUserIsRefusedLockedFolderAndReadOnlyLog) {
  const std::string seen = on_own_tmpfs("size=64k,mode=0755", [](const std::string& mnt) -> std::string {
    const std::string locked = mnt + "/locked", ro = mnt + "/readonly.txt";
    if (mkdir(locked.c_str(), 0755) != 0) return "mkdir failed";
    write_file(ro, "old\r\n");
    if (chown(ro.c_str(), kNobody, kNobody) != 0 || chmod(ro.c_str(), 0444) != 0) return "chmod failed";
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) return "setuid failed";
    return code_of_open(locked + "/zoklog.txt") + " " + code_of_open(ro) + " " + read_file(ro);
  });
  EXPECT_EQ(seen, "70 70 old\r\n");
}

TEST(OpenAppend, KeepsWhatIsThereAndWritesLandAtTheEndAsItIsThen) {
  TempFolder folder;
  const std::string path = folder.path() + "/zoklog.txt";
  write_file(path, "abc");
  LinuxFileSystem files;
  const Result<int> opened = files.open_append(path);
  ASSERT_TRUE(opened.ok()) << opened.code;
  // A second writer appends after our open; our next write must go after its bytes, not over them.
  const int other = open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(other, 0);
  ASSERT_EQ(write(other, "DEF", 3), 3);
  close(other);
  EXPECT_EQ(files.write(opened.value, "ghi"), 0u);
  lseek(opened.value, 0, SEEK_SET);  // even a moved offset does not pull the next write back
  EXPECT_EQ(files.write(opened.value, "jk"), 0u);
  EXPECT_EQ(files.write(opened.value, ""), 0u);
  files.close(opened.value);
  EXPECT_EQ(read_file(path), "abcDEFghijk");
}

TEST(OpenAppend, CreatedFileIsNeverWorldWritable) {
  TempFolder folder;
  struct Case {
    mode_t mask;
    mode_t mode;
  } cases[] = {{022, 0644}, {0, 0644}, {002, 0644}, {077, 0600}};
  const mode_t saved = umask(022);
  for (const Case& c : cases) {
    const std::string path = folder.path() + "/log" + std::to_string(c.mask) + ".txt";
    umask(c.mask);
    LinuxFileSystem files;
    const Result<int> opened = files.open_append(path);
    umask(022);
    ASSERT_TRUE(opened.ok()) << opened.code;
    files.close(opened.value);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode) << "umask " << std::oct << c.mask;
  }
  umask(saved);
}

TEST(OpenAppend, HandleDoesNotLeakIntoStartedPrograms) {
  TempFolder folder;
  LinuxFileSystem files;
  const Result<int> opened = files.open_append(folder.path() + "/zoklog.txt");
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(fcntl(opened.value, F_GETFD) & FD_CLOEXEC);
  files.close(opened.value);
  EXPECT_EQ(fcntl(opened.value, F_GETFD), -1) << "close() left the descriptor open";
}

TEST(OpenAppend, BackslashPathsStayRelativeToTheWorkingFolder) {
  TempFolder folder;
  ASSERT_EQ(mkdir((folder.path() + "/logs").c_str(), 0755), 0);
  const std::string seen = in_child([&]() -> std::string {
    if (chdir(folder.path().c_str()) != 0) return "chdir failed";
    LinuxFileSystem files;
    const Result<int> opened = files.open_append("logs\\zoklog.txt");
    if (!opened.ok()) return "open " + std::to_string(opened.code);
    const ErrorCode wrote = files.write(opened.value, "line\r\n");
    files.close(opened.value);
    return std::to_string(wrote);
  });
  EXPECT_EQ(seen, "0");
  EXPECT_EQ(read_file(folder.path() + "/logs/zoklog.txt"), "line\r\n");
}

TEST(Write, ABadHandleIsAnAccessError) {
  LinuxFileSystem files;
  EXPECT_EQ(files.write(-1, "x"), 75u);
  // A handle open for reading only is refused by the kernel with EBADF as well.
  const int reading = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reading, 0);
  EXPECT_EQ(files.write(reading, "x"), 75u);
  close(reading);
}

}  // namespace
}  // namespace zok::platform
