// The wait on a viewer that handed the document to a copy of itself already running and ended at once: the
// copy's window that shows the document is waited for instead.
#pragma once

#include <chrono>
#include <string>

namespace zok::platform::shell {

// Looks, for `look` at most, for a top-level window on the reporter's display whose title
// (_NET_WM_NAME, else WM_NAME) contains `document`. If one appears, returns once it has gone, no longer
// names the document, or its process (_NET_WM_PID, on this machine) has ended; if none does, returns when
// the look is over. At once without a display. True when a window was found.
bool await_window_naming(const std::string& document, std::chrono::milliseconds look);

}  // namespace zok::platform::shell
