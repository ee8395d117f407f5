// Centering the reporter's window on Windows: its client area, not its frame, goes to the desktop's center.
#pragma once

#include <windows.h>

namespace zok::platform {

// Where the window's top-left corner goes: `desktop` and `frame` as GetWindowRect gives them, `client` as
// GetClientRect does. The frame's borders are taken as equal left, right and below; the rest of the height
// difference is the title bar.
POINT centered_frame_position(const RECT& desktop, const RECT& frame, const RECT& client);
// Where a client area of `width` x `height` has its top-left corner when it is at the desktop's center.
POINT centered_client_position(const RECT& desktop, LONG width, LONG height);

// Moves `window` there, keeping its size and stacking, unless it is there already. False when Windows
// refuses (no such window).
bool center_window(HWND window);

}  // namespace zok::platform
