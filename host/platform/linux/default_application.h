// Which program opens a document: the XDG default application for its type, found and started through GIO.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "host/platform/linux/spawn.h"

namespace zok::platform::shell {

// Settles what the look-ups in GIO depend on, once, while the process has a single thread (it changes the
// process's environment): threads share malloc's arenas instead of each reserving one of 64 MiB that stays
// after the thread has ended, so that under an address-space limit a look-up leaves no less room for the
// next; and where no session bus runs, GLib is told so instead of starting one (dbus-launch's daemon would
// outlive the reporter). Children get the environment captured before this.
void prepare_process_for_lookups();

// The document (or folder) at `path` in its default application; the process when GIO names one. Refused
// when the look-up could not be made or did not end in time.
Launch open_document(const std::string& path, bool folder, const Start& start);

// A desktop file that lists a type among those it opens.
struct Candidate {
  std::string filename;
  int preference = 0;  // its InitialPreference
};

// The data folders in the order the desktop's tools search them: XDG_DATA_HOME (or ~/.local/share), then
// XDG_DATA_DIRS (or /usr/local/share and /usr/share), as `environment` gives them.
std::vector<std::string> data_dirs(const std::vector<std::string>& environment);

// The candidate the desktop's tools fall back on when no list names a default: the highest preference,
// then the one in the earliest data folder, then the first by name. nullopt for none.
std::optional<std::size_t> preferred(const std::vector<Candidate>& candidates,
                                     const std::vector<std::string>& dirs);

}  // namespace zok::platform::shell
