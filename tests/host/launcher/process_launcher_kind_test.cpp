// Which names the launcher starts as programs and which it only shows: real files in a scratch folder, their
// types taken from the machine's MIME database.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "host/platform/linux/file_kind.h"
#include "tests/host/launcher/process_launcher_stubs.h"

namespace zok {
namespace {

using launcher::FileKind;

const std::string kElf = std::string(
    "\x7f"
    "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0",
    16);
const std::string kScript = "#!/bin/sh\ntouch pwned\n";
const std::string kCommands = "touch pwned\r\nrm -rf ~\r\n";

struct KindCase {
  const char* name;
  const std::string& content;
  mode_t mode;
  FileKind kind;
};

std::string to_string(FileKind kind) {
  switch (kind) {
    case FileKind::kMissing:
      return "missing";
    case FileKind::kSpecial:
      return "special";
    case FileKind::kFolder:
      return "folder";
    case FileKind::kDocument:
      return "document";
    case FileKind::kProgram:
      return "program";
  }
  return "?";
}

TEST(LauncherKind, TheNameDecidesADocumentTheContentAProgram) {
  const std::string empty;
  const KindCase cases[] = {
      // A name with a document type is shown whatever its mode and content: an executable log with
      // commands in it, or with a "#!" line, or even an ELF binary.
      {"zoklog.txt", kCommands, 0755, FileKind::kDocument},
      {"zoklog.txt", kScript, 0755, FileKind::kDocument},
      {"zoklog.txt", kElf, 0755, FileKind::kDocument},
      {"ZOKLOG.TXT", kScript, 0755, FileKind::kDocument},
      {"notes.sh.txt", kScript, 0755, FileKind::kDocument},
      {"README", kScript, 0755, FileKind::kDocument},
      {"report.pdf", kElf, 0755, FileKind::kDocument},
      // Names without a type, or with a program's type, run when the content is a program the kernel
      // starts itself, executable or not (one that is not is refused by exec, with its reason shown).
      {"zok", kElf, 0755, FileKind::kProgram},
      {"zokcrash", kScript, 0755, FileKind::kProgram},
      {"zok.exe", kScript, 0755, FileKind::kProgram},
      {"ZOK.EXE", kElf, 0755, FileKind::kProgram},
      {"my program", kScript, 0755, FileKind::kProgram},
      {"tool.sh", kScript, 0755, FileKind::kProgram},
      {"tool.py", kScript, 0755, FileKind::kProgram},
      {"zok", kElf, 0644, FileKind::kProgram},
      // Anything else would only run by way of the shell's fallback for a failed exec: it is shown.
      {"zok", kCommands, 0755, FileKind::kDocument},
      {"zok.exe", kCommands, 0755, FileKind::kDocument},
      {"zok.exe", std::string("MZ\x90\0", 4), 0755, FileKind::kDocument},
      {"tool.sh", kCommands, 0755, FileKind::kDocument},
      {"zok", empty, 0755, FileKind::kDocument},
      {"dump.zzq", " #!/bin/sh\n", 0755, FileKind::kDocument},
  };
  test::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  for (const KindCase& c : cases) {
    const std::string path = dir.path() + "/" + c.name;
    test::write_file(path, c.content, c.mode);
    EXPECT_EQ(to_string(launcher::examine(path)), to_string(c.kind))
        << c.name << ", mode " << std::oct << c.mode << ", content " << testing::PrintToString(c.content);
    std::filesystem::remove(path);
  }
}

TEST(LauncherKind, WhatIsNotAFileIsNeverOpened) {
  test::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string fifo = dir.path() + "/zoklog.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  const std::string socket_path = dir.path() + "/zok";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::filesystem::create_directory(dir.path() + "/logs.txt");
  std::filesystem::create_symlink(fifo, dir.path() + "/link.txt");

  const std::pair<std::string, FileKind> cases[] = {
      {fifo, FileKind::kSpecial},  // a reader would block on it until a writer came
      {dir.path() + "/link.txt", FileKind::kSpecial},
      {socket_path, FileKind::kSpecial},
      {"/dev/null", FileKind::kSpecial},
      {"/dev/zero", FileKind::kSpecial},
      {dir.path() + "/logs.txt", FileKind::kFolder},
      {dir.path() + "/no-such.txt", FileKind::kMissing},
  };
  for (const auto& [path, kind] : cases)
    EXPECT_EQ(to_string(launcher::examine(path)), to_string(kind)) << path;
  ::close(sock);
}

TEST(LauncherKind, TheReasonAProgramCouldNotRunIsNamed) {
  struct ReasonCase {
    int err;
    std::string head;
    bool executable;
    const char* text;
  };
  const ReasonCase cases[] = {
      {ENOENT, "#!/no/such/sh -e\nexit 0\n", true,
       "zokcrash: cannot run zok: its interpreter /no/such/sh was not found"},
      {ENOENT, "#!  /no/such/sh\r\n", true,
       "zokcrash: cannot run zok: its interpreter /no/such/sh was not found"},
      {ENOENT, "#!/opt/py", true, "zokcrash: cannot run zok: its interpreter /opt/py was not found"},
      {ENOENT, kElf, true, "zokcrash: cannot run zok: the program loader it needs was not found"},
      {ENOEXEC, kElf, true, "zokcrash: cannot run zok: it is not a program for this system"},
      {EACCES, kElf, false, "zokcrash: cannot run zok: it is not marked executable"},
      {EACCES, kElf, true, "zokcrash: cannot run zok: Permission denied"},
      {ETXTBSY, kScript, true, "zokcrash: cannot run zok: Text file busy"},
  };
  for (const ReasonCase& c : cases) {
    EXPECT_EQ(launcher::cannot_run_text("zok", c.err, c.head, c.executable), c.text)
        << c.err << " " << c.head;
  }
}

}  // namespace
}  // namespace zok
