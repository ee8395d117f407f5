// Centering the reporter's window on Windows: its client area, not its frame, goes to the desktop's center.
#pragma once

#include <windows.h>

namespace zok::platform {

// Where the window's top-left corner goes: `desktop` and `frame` as GetWindowRect gives them, `client` as
// GetClientRect does. The frame's borders are taken as equal left, right and below; the rest of the height
// difference is the title bar.
POINT centered_frame_position(const RECT& desktop, const RECT& frame, const RECT& client);

// Moves `window` there, keeping its size and stacking. False when Windows refuses (no such window).
bool center_window(HWND window);

}  // namespace zok::platform
