/*
 * Gathers what can be learned of a path and passes it to decide_kind for the verdict. examine
 * stats the path first; a failed stat, a folder or a special file is decided on that alone, while
 * a regular file also gets its head from read_head and a type from name_type. A file that cannot
 * be opened still goes on with an empty head, so its name can count.
 */
#include "host/platform/linux/file_kind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "host/launcher/process_launcher_internal.h"
#include "host/platform/linux/gio_library.h"
#include "host/platform/linux/spawn.h"

namespace zok {
namespace platform::shell {

std::optional<std::string> read_head(const std::string& path) {
  // O_NONBLOCK keeps a FIFO with no writer from holding up the open; the type is checked only
  // afterwards, on the descriptor itself.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::string();  // unreadable: nothing known of its content
  struct stat st {};
  std::optional<std::string> head;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buffer[256];
    ssize_t n;
    do {
      n = ::read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    // A failed read gives an empty head, not nullopt, which is kept for what is not a regular
    // file.
    head = std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  ::close(fd);
  return head;
}

// The reporter names its programs "zok.exe" and "zokcrash.exe"; on Linux they carry no ending.
std::string without_missing_exe(std::string path) {
  if (launcher::has_exe_suffix(path) && !exists(path)) path.resize(path.size() - 4);
  return path;
}

std::string name_type(const std::string& path, bool* is_program) {
  struct Found {
    std::string type;
    bool program = false;
  };
  const std::optional<Found> found = bounded<Found>([path]() -> std::optional<Found> {
    const Gio* g = gio();
    if (!g) return std::nullopt;
    // With no data passed, the guess rests on the name alone.
    GCharPtr type(g->content_type_guess(path.c_str(), nullptr, 0, nullptr));
    if (type == nullptr) return Found{"application/octet-stream", false};
    return Found{type.get(), g->content_type_is_a(type.get(), "application/x-executable") ||
                                 g->content_type_is_a(type.get(), "application/x-ms-dos-executable")};
  });
  if (found) {
    *is_program = found->program;
    return found->type;
  }
  // Without the MIME database only the endings the reporter itself uses are known.
  const std::string name = path.substr(path.rfind('/') + 1);
  *is_program = launcher::has_exe_suffix(name);
  if (*is_program) return "application/x-ms-dos-executable";
  // "/tmp/notes" gives application/octet-stream, "/tmp/notes.txt" application/x-document.
  return name.find('.') == std::string::npos ? "application/octet-stream" : "application/x-document";
}

}  // namespace platform::shell

namespace launcher {

FileKind examine(const std::string& path) {
  FileFacts facts;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return decide_kind(facts);
  if (S_ISDIR(st.st_mode)) {
    facts.type = FileFacts::Type::kFolder;
    return decide_kind(facts);
  }
  facts.type = S_ISREG(st.st_mode) ? FileFacts::Type::kRegular : FileFacts::Type::kSpecial;
  if (facts.type == FileFacts::Type::kSpecial) return decide_kind(facts);
  const std::optional<std::string> head = platform::shell::read_head(path);
  // The name led to a regular file at the stat but no longer at the open.
  if (!head) {
    facts.type = FileFacts::Type::kSpecial;
    return decide_kind(facts);
  }
  facts.name_type = platform::shell::name_type(path, &facts.name_type_is_program);
  facts.head = *head;
  return decide_kind(facts);
}

}  // namespace launcher
}  // namespace zok
