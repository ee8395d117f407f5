// The Linux stand-in for the Windows shell's starts: what a name on disk is, and why a program could not run.
#pragma once

#include <string>
#include <string_view>

namespace zok::launcher {

// What a name on disk is to the launcher. Only a program is ever executed.
enum class FileKind {
  kMissing,
  kSpecial,   // a FIFO, socket or device: a viewer would block on it, so it is never handed on
  kFolder,    // goes to the folder's default application, as the desktop opens a folder
  kDocument,  // opened in its viewer, never executed, whatever its mode and content
  kProgram,
};

struct FileFacts {
  enum class Type { kMissing, kRegular, kFolder, kSpecial };
  Type type = Type::kMissing;
  // The MIME database's type for the name alone ("application/octet-stream" when it knows none), and
  // whether that type is one of its program types (derived from application/x-executable, or a DOS one).
  std::string name_type;
  bool name_type_is_program = false;
  std::string_view head;  // the first bytes of a regular file
};

// The rule: a name with a type that is not a program's is a document, as the desktop shell decides by the
// name. A name without a type, or with a program's type, is a program when its content is one the kernel
// starts itself (an ELF binary or a "#!" script); anything else is a document, so that no text ever reaches
// an interpreter by way of a failed exec.
FileKind decide_kind(const FileFacts& facts);

// The message the terminal shows when a program exists but `exec` refused it with `err`.
std::string cannot_run_text(std::string_view path, int err, std::string_view head, bool executable);

}  // namespace zok::launcher

namespace zok::launcher {

// The facts of the file at `path` (the name's type from the MIME database, its first bytes read without
// blocking) and the kind they give.
FileKind examine(const std::string& path);

}  // namespace zok::launcher
