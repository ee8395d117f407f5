// The editors that hand a document to an instance of theirs already running, and how each is started
// instead so that its process lasts until the document is closed: a blocking mode, a standalone instance,
// or its server switched off. An editor not known here is started as its desktop file says.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zok::platform::shell {

struct WaitingMode {
  std::vector<std::string> switches;  // put right after the program in its Exec line
  // The editor finds its running instance through a socket in TMPDIR and has no switch to stop that: a
  // TMPDIR of its own gives it no instance to find.
  bool own_tmpdir = false;
};

// The mode of the editor that `program` (the first word of an Exec line, with or without its folder) is;
// nullopt for one the table does not know.
std::optional<WaitingMode> waiting_mode(std::string_view program);

// `exec` (an Exec line, unescaped) with `switches` after its first word, which may be double-quoted.
std::string with_switches(std::string_view exec, const std::vector<std::string>& switches);

}  // namespace zok::platform::shell
