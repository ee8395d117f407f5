// The launcher's rules for what a name on disk is to it, and the words for a program that could not run.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "host/launcher/process_launcher_internal.h"
#include "host/platform/paths.h"

namespace zok::launcher {

namespace {

// An empty name and one starting with a drive letter count as not relative, so "C:tool" stays as
// written although it has no root.
bool is_relative(std::string_view name) {
  if (name.empty() || name.front() == '\\' || name.front() == '/') return false;
  const bool drive = name.size() >= 2 && name[1] == ':' &&
                     ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  return !drive;
}

}  // namespace

std::string in_working_folder(std::string_view name) {
  // A name already marked as local is returned unchanged, which keeps a second call from stacking
  // prefixes.
  if (!is_relative(name) || name.starts_with(".\\") || name.starts_with("./")) return std::string(name);
  return ".\\" + std::string(name);
}

bool is_in_working_folder(std::string_view name) {
  const std::string path = platform::native_path(in_working_folder(name));
  if (path.empty()) return false;
  std::error_code ec;
  auto there = [&ec](const std::string& p) {
    // The link itself is looked at, so a dangling one still counts as there. Other errors give a
    // type that is not not_found, hence the check of ec.
    return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found && !ec;
  };
  if (there(path) || there(path + ".exe")) return true;
  // The ending works both ways: "tool" is found as "tool.exe", and "tool.exe" as "tool".
  return has_exe_suffix(path) && there(path.substr(0, path.size() - 4));
}

FileKind decide_kind(const FileFacts& facts) {
  switch (facts.type) {
    case FileFacts::Type::kMissing:
      return FileKind::kMissing;
    case FileFacts::Type::kSpecial:
      return FileKind::kSpecial;
    case FileFacts::Type::kFolder:
      return FileKind::kFolder;
    case FileFacts::Type::kRegular:
      break;
  }
  const bool typed = !facts.name_type.empty() && facts.name_type != "application/octet-stream";
  // The name wins here before the content is looked at: a "#!" script whose name has a document's
  // type is still a document.
  if (typed && !facts.name_type_is_program) return FileKind::kDocument;
  // The literal is split because E is a hex digit and would be read as part of the \x7f escape.
  const bool runnable = facts.head.starts_with(
                            "\x7f"
                            "ELF") ||
                        facts.head.starts_with("#!");
  return runnable ? FileKind::kProgram : FileKind::kDocument;
}

std::string cannot_run_text(std::string_view path, int err, std::string_view head, bool executable) {
  std::string reason;
  // With the executable bit set, EACCES has some other cause and falls through to the system's own
  // words.
  if (err == EACCES && !executable) {
    reason = "it is not marked executable";
  } else if (err == ENOENT && head.starts_with("#!")) {
    // The interpreter named on the first line, without its arguments.
    std::string_view line = head.substr(2, head.find_first_of("\r\n") - 2);
    const std::size_t start = line.find_first_not_of(" \t");
    line = start == std::string_view::npos ? std::string_view() : line.substr(start);
    // "#! /bin/sh -e" comes down to "/bin/sh"; a line without arguments is kept whole, since npos
    // takes everything.
    line = line.substr(0, line.find_first_of(" \t"));
    reason = "its interpreter " + std::string(line) + " was not found";
  } else if (err == ENOENT) {
    // The file itself exists, so ENOENT here means the loader named inside the binary.
    reason = "the program loader it needs was not found";
  } else if (err == ENOEXEC) {
    reason = "it is not a program for this system";
  } else {
    reason = std::strerror(err);
  }
  return "zokcrash: cannot run " + std::string(path) + ": " + reason;
}

}  // namespace zok::launcher
