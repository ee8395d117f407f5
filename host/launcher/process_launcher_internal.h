// The launcher's own rules, apart from the processes, so that they can be checked alone: the text handling,
// what a name on disk is to the launcher, and why a program could not run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/platform/launch.h"
#include "host/status.h"

namespace zok::launcher {

// True when the whole word, upper-cased, is one the Windows command interpreter runs itself: such a text
// never names a program, even when a file of that name lies in the folder.
bool is_builtin_command(std::string_view word);

struct CommandLine {
  std::string file;        // double quotes removed
  std::string parameters;  // as written, after the separating space
};

// Splits at the first space outside double quotes.
CommandLine split_command(std::string_view text);

// The parameters as argv entries: whitespace separates, double quotes group and are removed.
std::vector<std::string> split_parameters(std::string_view parameters);

// True when the name ends in ".exe" in any case.
bool has_exe_suffix(std::string_view name);

// A relative name lies in the working directory, which is the reporter's own folder, and nowhere else: it
// comes back as ".\name", so that no platform looks for it on its program path. Names that start at a
// drive, a root or a server come back as they are.
std::string in_working_folder(std::string_view name);

// Whether a file of that name is in the working directory, with or without its ".exe" ending.
bool is_in_working_folder(std::string_view name);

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

// The three attempts on `text`, in order, each through `starter`, until one starts or the platform refuses.
void launch(const Text& text, platform::Starter& starter);

}  // namespace zok::launcher
