// The log file on Linux beyond the cases both platforms share (file_cases.cpp): the errno table, and kernel
// faults in a mount namespace of the test's own, where each case gets a tmpfs it can fill with FIFOs,
// devices and links or hand to an unprivileged user.
#include "host/platform/linux/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
#include <vector>

#include "tests/host/platform/linux/in_child.h"
#include "tests/host/platform/linux/temp_folder.h"

namespace zok::platform {
namespace {

using test_support::TempFolder;

constexpr uid_t kNobody = 65534;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // A file that is missing or empty inserts nothing, so both come back as an empty string.
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  // The stream is a temporary that dies at the end of this statement, so the bytes are flushed and
  // the file is closed before the caller goes on. An existing file is truncated.
  std::ofstream(path, std::ios::binary) << bytes;
}

using test_support::in_child;

// Runs `body(mount point)` in a child with a private mount namespace and a fresh tmpfs of its own.
std::string on_own_tmpfs(const std::string& options,
                         const std::function<std::string(const std::string&)>& body) {
  // Made before the fork, so the parent holds the folder until the child has ended. The tmpfs is
  // mounted over it only in the child's namespace and goes away with that child; the parent never
  // sees the files a case makes there.
  TempFolder folder;
  return in_child([&]() -> std::string {
    if (folder.path().empty()) return "no temp folder";
    if (unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    // A new mount namespace starts with the propagation settings of the old one. Where the root is
    // shared, the tmpfs below would spread back to the host's namespace unless the whole tree is
    // made private first. A failure in any of these steps returns a text, which then differs from
    // what the case expects.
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
  // Only a successful open has a handle to close. The result is the bare code, \"0\" on success,
  // so a case can compare it as text.
  if (opened.ok()) files.close(opened.value);
  return std::to_string(opened.code);
}

// The last row has no error number at all and expects 53, the same code as EMFILE, ENOSPC and
// ELOOP. The message prints the error's text, so a failing row can be told from the others.
TEST(ErrorCodes, OpenErrnoTable) {
  struct Case {
    int err;
    ErrorCode code;
  } cases[] = {
      {ENOENT, 76},    {ENOTDIR, 76}, {EACCES, 70}, {EPERM, 70}, {EROFS, 70},
      {ETXTBSY, 70},   {EBUSY, 70},   {EISDIR, 70}, {ENXIO, 68}, {ENODEV, 68},
      {ENOMEDIUM, 68}, {EMFILE, 53},  {ENOSPC, 53}, {ELOOP, 53}, {0, 53},
  };
  for (const Case& c : cases)
    EXPECT_EQ(errno_code(FileOperation::kOpen, c.err), c.code) << std::strerror(c.err);
}

// The same errno can mean another code here than at the open: ENOSPC is 53 there and 75 here,
// ENOENT is 76 there and 75 here, and EROFS is 70 there and 75 here. EACCES and EPERM stay at 70
// in both tables.
TEST(ErrorCodes, WriteErrnoTable) {
  struct Case {
    int err;
    ErrorCode code;
  } cases[] = {
      {EACCES, 70}, {EPERM, 70}, {ENOSPC, 75}, {EDQUOT, 75}, {EIO, 75},
      {EFBIG, 75},  {EBADF, 75}, {ENOENT, 75}, {EROFS, 75},  {0, 75},
  };
  for (const Case& c : cases)
    EXPECT_EQ(errno_code(FileOperation::kWrite, c.err), c.code) << std::strerror(c.err);
}

// Makes a file of the given kind at `path`: "fifo", "socket", "device", "folder", "file".
std::string make_node(const std::string& kind, const std::string& path) {
  // A kind that matches no branch leaves this false, so a misspelt case reports an error text
  // instead of running without its file.
  bool made = false;
  if (kind == "fifo") {
    made = mkfifo(path.c_str(), 0666) == 0;
  } else if (kind == "socket") {
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address starts out zeroed and at most one byte less than the array is copied, so the
    // path stays terminated whatever its length. It is bind() that makes the socket's file.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    made = bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  } else if (kind == "device") {
    made = mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;  // what /dev/null is
  } else if (kind == "folder") {
    made = mkdir(path.c_str(), 0777) == 0;
  } else if (kind == "file") {
    write_file(path, "old\r\n");
    // The umask limits the mode of a newly created file; chmod sets 0666 regardless, so a case
    // that drops to another user can still write here.
    made = chmod(path.c_str(), 0666) == 0;
  }
  return made ? "" : "cannot make " + kind + ": " + std::strerror(errno);
}

// Anything at the log's path that is not a regular file is refused as access denied, at once: a FIFO
// without a reader would otherwise hold the open for good, one with a reader would get the records.
TEST(KernelFaults, OnlyARegularFileIsOpenedForTheLog) {
  struct Case {
    const char* kind;
    bool reader;  // a FIFO that someone is reading
    const char* expected;
  } cases[] = {
      {"fifo", false, "70"},   {"fifo", true, "70 nothing read"},
      {"socket", false, "70"}, {"device", false, "70"},
      {"file", false, "0"},
  };
  for (const Case& c : cases) {
    const std::string seen = on_own_tmpfs("size=64k", [&](const std::string& mnt) -> std::string {
      alarm(10);  // a blocked open ends the child, and the case fails, instead of hanging the suite
      const std::string path = mnt + "/zoklog.txt";
      if (std::string why = make_node(c.kind, path); !why.empty()) return why;
      // Opening a FIFO for reading normally waits for a writer. O_NONBLOCK lets this end open
      // first, so that the open under test meets a FIFO that already has a reader.
      const int reader = c.reader ? open(path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
      std::string out = code_of_open(path);
      if (c.reader) {
        char buf[16];
        // With no writer left the read returns 0, and with a writer that sent nothing it fails
        // with EAGAIN; both count as nothing read.
        out += read(reader, buf, sizeof buf) <= 0 ? " nothing read" : " records reached the reader";
      }
      return out;
    });
    EXPECT_EQ(seen, c.expected) << c.kind << (c.reader ? " with a reader" : "");
  }
}

// A link at the log's path is followed only when the reporter's user or root owns it; the owner is
// checked on the link itself and what it names is read from the link that was checked.
TEST(KernelFaults, LinksAreFollowedOnlyWhenTheReportersUserOrRootOwnsThem) {
  // Neither root nor kNobody, so a link with this owner belongs to a stranger when kNobody is the
  // reporter.
  constexpr uid_t kOther = 65533;
  struct Link {
    const char* name;
    const char* target;  // relative to the drive when it does not begin with '/'
    uid_t owner;
  };
  // The target is readable and writable by all, so a refusal comes from the link and not from the
  // target's mode. In a chain each link counts: zoklog.txt owned by root still gives 70 when
  // hop.txt belongs to kNobody. The loop expects 53, the code the open table has for ELOOP.
  struct Case {
    const char* what;
    uid_t reporter;
    std::vector<Link> links;  // the first is zoklog.txt
    const char* expected;     // the open's code, then what target.txt holds afterwards
  } cases[] = {
      {"root's own link", 0, {{"zoklog.txt", "target.txt", 0}}, "0 old\r\nnew"},
      {"another user's link, root reporter", 0, {{"zoklog.txt", "target.txt", kNobody}}, "70 old\r\n"},
      {"the reporter's own link", kNobody, {{"zoklog.txt", "target.txt", kNobody}}, "0 old\r\nnew"},
      {"root's link, user reporter", kNobody, {{"zoklog.txt", "target.txt", 0}}, "0 old\r\nnew"},
      {"a third user's link", kNobody, {{"zoklog.txt", "target.txt", kOther}}, "70 old\r\n"},
      {"own link into a folder", 0, {{"zoklog.txt", "sub/../target.txt", 0}}, "0 old\r\nnew"},
      {"own link to another user's link",
       0,
       {{"zoklog.txt", "hop.txt", 0}, {"hop.txt", "target.txt", kNobody}},
       "70 old\r\n"},
      {"own link to own link",
       kNobody,
       {{"zoklog.txt", "hop.txt", kNobody}, {"hop.txt", "target.txt", 0}},
       "0 old\r\nnew"},
      {"own dangling link", 0, {{"zoklog.txt", "made.txt", 0}}, "0 old\r\n made"},
      {"another user's dangling link", 0, {{"zoklog.txt", "made.txt", kNobody}}, "70 old\r\n"},
      {"own link to a FIFO", 0, {{"zoklog.txt", "fifo", 0}}, "70 old\r\n"},
      {"own link loop", 0, {{"zoklog.txt", "hop.txt", 0}, {"hop.txt", "zoklog.txt", 0}}, "53 old\r\n"},
  };
  for (const Case& c : cases) {
    // Mode 1777 makes the top folder writable by all and sticky, as /tmp is, so an unprivileged
    // reporter can create files in it.
    const std::string seen = on_own_tmpfs("size=64k,mode=1777", [&](const std::string& mnt) -> std::string {
      alarm(10);
      if (std::string why = make_node("file", mnt + "/target.txt"); !why.empty()) return why;
      if (std::string why = make_node("fifo", mnt + "/fifo"); !why.empty()) return why;
      if (mkdir((mnt + "/sub").c_str(), 0755) != 0) return "mkdir failed";
      for (const Link& link : c.links) {
        const std::string at = mnt + "/" + link.name;
        // lchown changes the link itself, where chown would follow it and change the target. Links
        // are made and given away while the child is still root, because an ordinary user cannot
        // hand files to someone else.
        if (symlink(link.target, at.c_str()) != 0 || lchown(at.c_str(), link.owner, link.owner) != 0)
          return "cannot make the link";
      }
      // The group goes first: after setuid the child no longer has the privilege to change its
      // group.
      if (c.reporter != 0 && (setgid(c.reporter) != 0 || setuid(c.reporter) != 0)) return "setuid failed";
      LinuxFileSystem files;
      const Result<int> opened = files.open_append(mnt + "/zoklog.txt");
      std::string out = std::to_string(opened.code);
      if (opened.ok()) {
        // \"new\" is appended to the file the link leads to. For target.txt that gives
        // \"old\\r\\nnew\"; after a refused open the file must still read \"old\\r\\n\".
        if (files.write(opened.value, "new") != 0) out += " write failed";
        files.close(opened.value);
      }
      out += " " + read_file(mnt + "/target.txt");
      struct stat made {};
      // Shows whether an open through a dangling link created what the link names. The reporter's
      // own link expects \" made\" with target.txt unchanged; another user's link must leave
      // nothing behind.
      if (lstat((mnt + "/made.txt").c_str(), &made) == 0) out += " made";
      return out;
    });
    EXPECT_EQ(seen, c.expected) << c.what;
  }
}

TEST(KernelFaults, UnprivilegedUserIsRefusedLockedFolderAndReadOnlyLog) {
  const std::string seen = on_own_tmpfs("size=64k,mode=0755", [](const std::string& mnt) -> std::string {
    const std::string locked = mnt + "/locked", ro = mnt + "/readonly.txt";
    if (mkdir(locked.c_str(), 0755) != 0) return "mkdir failed";
    write_file(ro, "old\r\n");
    // The log is given to kNobody, so the second refusal comes from mode 0444 applied to the
    // file's own owner. The first one comes from the folder, which root owns and others cannot
    // write to.
    if (chown(ro.c_str(), kNobody, kNobody) != 0 || chmod(ro.c_str(), 0444) != 0) return "chmod failed";
    // Root passes over permission bits, so both opens would succeed without this step.
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) return "setuid failed";
    return code_of_open(locked + "/zoklog.txt") + " " + code_of_open(ro) + " " + read_file(ro);
  });
  EXPECT_EQ(seen, "70 70 old\r\n");
}

// The logo and the font: only a regular file is opened, and no kind of file makes the open wait.
TEST(KernelFaults, InputFilesAreRegularFilesOnly) {
  struct Case {
    const char* kind;
    const char* expected;
  } cases[] = {
      {"file", "opened, blocking, closed on exec"},
      {"fifo", "refused"},
      {"socket", "refused"},
      {"device", "refused"},
      {"folder", "refused"},
      {"link to fifo", "refused"},
      {"link to file", "opened, blocking, closed on exec"},
      {"missing", "refused"},
  };
  for (const Case& c : cases) {
    const std::string seen = on_own_tmpfs("size=64k", [&](const std::string& mnt) -> std::string {
      alarm(10);
      const std::string path = mnt + "/zok256b.bmp";
      const std::string kind = c.kind;
      if (kind.rfind("link to ", 0) == 0) {
        // The prefix \"link to \" is 8 characters long, so \"link to fifo\" makes a FIFO named
        // real, and the link at the input path points to it.
        if (std::string why = make_node(kind.substr(8), mnt + "/real"); !why.empty()) return why;
        if (symlink("real", path.c_str()) != 0) return "cannot make the link";
      } else if (kind != "missing") {
        if (std::string why = make_node(kind, path); !why.empty()) return why;
      }
      const int fd = open_input_file(path);
      if (fd < 0) return "refused";
      // The status flags are read back from the descriptor because callers read it as an ordinary
      // file: a non-blocking flag used while opening must be off by now.
      const bool blocking = (fcntl(fd, F_GETFL) & O_NONBLOCK) == 0;
      const bool cloexec = (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
      char buf[8] = {};
      // make_node() puts \"old\\r\\n\" in a file, so its first three bytes prove that the
      // descriptor leads there. The zeroed buffer keeps them terminated.
      const bool reads = read(fd, buf, 3) == 3 && std::string(buf) == "old";
      close(fd);
      return std::string(reads ? "opened" : "opened, unreadable") +
             (blocking ? ", blocking" : ", non-blocking") + (cloexec ? ", closed on exec" : ", inherited");
    });
    EXPECT_EQ(seen, c.expected) << c.kind;
  }
}

// What is at 0, 1 and 2 afterwards: /dev/null, or the pipe end that was left there.
std::string standard_descriptors(int pipe_read) {
  std::string out;
  struct stat null_st {};
  stat("/dev/null", &null_st);
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      out += "closed ";
    } else if (S_ISCHR(st.st_mode) && st.st_rdev == null_st.st_rdev) {
      const int mode = fcntl(fd, F_GETFL) & O_ACCMODE;
      out += mode == O_RDONLY ? "null-r " : mode == O_WRONLY ? "null-w " : "null-rw ";
    } else if (S_ISFIFO(st.st_mode)) {
      struct stat p {};
      // Both ends of a pipe have the same inode number, so the read end kept aside identifies the
      // write end found at 0, 1 or 2.
      fstat(pipe_read, &p);
      out += st.st_ino == p.st_ino ? "pipe " : "other-fifo ";
    } else {
      out += "other ";
    }
  }
  return out;
}

// Each case closes some of the three and lists what should be found at 0, 1 and 2 in that order.
// With only 1 closed, 0 and 2 keep the pipe and 1 becomes /dev/null open for writing. The child
// reports through the pipe of in_child(), so its answer arrives even though its standard output
// was replaced.
TEST(StandardDescriptors, ClosedOnesGoToDevNullAndOpenOnesStay) {
  struct Case {
    std::vector<int> closed;
    const char* expected;
  } cases[] = {
      {{0, 1, 2}, "null-r null-w null-w next above 2"},
      {{1}, "pipe null-w pipe next above 2"},
      {{0, 2}, "null-r pipe null-w next above 2"},
      {{}, "pipe pipe pipe next above 2"},
  };
  for (const Case& c : cases) {
    const std::string seen = in_child([&]() -> std::string {
      int p[2];
      if (pipe(p) != 0) return "pipe failed";
      // The pipe's write end at 0, 1 and 2, both ends moved above them.
      const int r = fcntl(p[0], F_DUPFD, 10), w = fcntl(p[1], F_DUPFD, 10);
      // The copies were asked for at 10 or above, so they survive both the dup2 calls and the
      // closes below.
      close(p[0]);
      close(p[1]);
      for (int fd = 0; fd <= 2; ++fd) dup2(w, fd);
      for (int fd : c.closed) close(fd);
      fill_standard_descriptors();
      // An open takes the lowest free number. Anything from 0 to 2 here means that a gap was left,
      // or that a spare descriptor was not the only thing opened.
      const int next = open("/dev/null", O_RDONLY);
      return standard_descriptors(r) + (next > 2 ? "next above 2" : "next at " + std::to_string(next));
    });
    EXPECT_EQ(seen, c.expected) << c.closed.size() << " closed";
  }
}

TEST(OpenAppend, AMovedOffsetDoesNotPullTheNextWriteBack) {
  TempFolder folder;
  const std::string path = folder.path() + "/zoklog.txt";
  write_file(path, "abc");
  LinuxFileSystem files;
  const Result<int> opened = files.open_append(path);
  ASSERT_TRUE(opened.ok()) << opened.code;
  EXPECT_EQ(files.write(opened.value, "ghi"), 0u);
  // Append mode puts each write at the end whatever the offset is. Writing at offset 0 would turn
  // \"abcghi\" into \"jkcghi\" instead of \"abcghijk\".
  lseek(opened.value, 0, SEEK_SET);
  EXPECT_EQ(files.write(opened.value, "jk"), 0u);
  files.close(opened.value);
  EXPECT_EQ(read_file(path), "abcghijk");
}

TEST(OpenAppend, CreatedFileIsNeverWorldWritable) {
  TempFolder folder;
  struct Case {
    mode_t mask;
    // With a umask of 0 the expected mode is still 0644, so the missing write bits must come from
    // the mode asked for at creation. A stricter umask still counts: 0644 under 077 leaves 0600.
    mode_t mode;
  } cases[] = {{022, 0644}, {0, 0644}, {002, 0644}, {077, 0600}};
  const mode_t saved = umask(022);
  for (const Case& c : cases) {
    // The mask is part of the name, in decimal (022 gives log18.txt), so each case creates a file
    // of its own. The creation mode has no effect on a file that already exists.
    const std::string path = folder.path() + "/log" + std::to_string(c.mask) + ".txt";
    umask(c.mask);
    LinuxFileSystem files;
    const Result<int> opened = files.open_append(path);
    // The umask belongs to the whole process, so the case's mask covers nothing but the open.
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
  // On a closed descriptor fcntl fails with -1, which shows that close() reached the kernel.
  EXPECT_EQ(fcntl(opened.value, F_GETFD), -1) << "close() left the descriptor open";
}

TEST(OpenAppend, BackslashPathsStayRelativeToTheWorkingFolder) {
  TempFolder folder;
  ASSERT_EQ(mkdir((folder.path() + "/logs").c_str(), 0755), 0);
  // The working folder belongs to the whole process, so it is changed in a child and the other
  // tests keep theirs. The parent then reads the file by its full path, which proves where the
  // relative name led.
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

TEST(Write, ADescriptorOpenForReadingIsAnAccessError) {
  LinuxFileSystem files;
  // Refused by the kernel with EBADF, as a closed one is.
  const int reading = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reading, 0);
  // 75 is the write table's code for EBADF, not the 70 it gives for EACCES.
  EXPECT_EQ(files.write(reading, "x"), 75u);
  close(reading);
}

}  // namespace
}  // namespace zok::platform
