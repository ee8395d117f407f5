// The editors that hand a document to an instance of theirs already running, and how each is started
// instead so that its process lasts until the document is closed: a blocking mode, a standalone instance,
// or its server switched off. An editor not known here is started as its desktop file says.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zok::platform::shell {

// How long the reporter looks for a window that shows the log when the viewer's process has ended at once
// (it handed the log to a copy of itself already running). The Windows build looks as long.
inline constexpr std::chrono::milliseconds kWindowLook{3000};
// A viewer's process that ends within this of its start is taken for one that handed the document over
// (FeatherPad's takes 0.15 s); one the user closed later is not looked after.
inline constexpr std::chrono::milliseconds kHandOver{1000};

// One word of an Exec line (unescaped from the desktop file) and where it stands in the line.
struct ExecWord {
  std::string text;  // with its quotes and escapes taken out
  std::size_t begin = 0, end = 0;
  bool operator==(const ExecWord&) const = default;
};

// The words of an Exec line as GIO splits them; nullopt for a line that uses more of the shell's quoting
// than a desktop file may (single quotes, a backslash outside quotes, a quote inside a word), which the
// reporter does not try to read.
std::optional<std::vector<ExecWord>> exec_words(std::string_view exec);

// What a wait starts instead of a known editor's Exec line.
struct WaitingExec {
  std::string exec;  // the Exec line with the editor's waiting switches
  // The editor finds its running instance through a socket in TMPDIR and has no switch to stop that: a
  // TMPDIR of its own gives it no instance to find.
  bool own_tmpdir = false;
};

// The Exec line that keeps a known editor's process until the document is closed: its switches right
// after the program, each only when the line does not have it already; the rest of the line as it was.
// The program is known by its name, with or without its folder, also after `env NAME=value ...`, and
// emacsclient also inside the `sh -c "... exec emacsclient ..." sh %F` of Debian's desktop file. nullopt
// for an editor the table does not know, or a line it cannot read.
std::optional<WaitingExec> waiting_exec(std::string_view exec);

// A folder of the reporter's own to be an editor's TMPDIR: in TMPDIR, or where that cannot be had in
// XDG_RUNTIME_DIR, then /tmp (as `environment` gives them). Empty when none of them takes one.
std::string private_tmpdir(const std::vector<std::string>& environment);
// Once the editor has ended: the folder goes, with the sockets the editor may have left in it (Pluma's,
// when its TMPDIR was in XDG_RUNTIME_DIR); anything else in it stays, and the folder with it.
void remove_private_tmpdir(const std::string& dir);

}  // namespace zok::platform::shell
