/*
 * Measures desktop, frame and client area, works out where the frame must go for the client area
 * to be centered, and moves the window there.
 */
#include "host/platform/windows/window_placement.h"

namespace zok::platform {

POINT centered_frame_position(const RECT& desktop, const RECT& frame, const RECT& client) {
  const LONG desktop_w = desktop.right - desktop.left, desktop_h = desktop.bottom - desktop.top;
  const LONG frame_w = frame.right - frame.left, frame_h = frame.bottom - frame.top;
  const LONG client_w = client.right - client.left, client_h = client.bottom - client.top;
  // For an 806 x 632 frame around an 800 x 600 client, border is 3 and above is 29; on a 1920 x
  // 1080 desktop at 0,0 the client starts at 560,240 and the frame at 557,211.
  const LONG border = (frame_w - client_w) / 2;
  const LONG above = frame_h - client_h - border;
  // Halves by integer division, as the Linux window takes them.
  const LONG client_x = desktop.left + (desktop_w - client_w) / 2;
  const LONG client_y = desktop.top + (desktop_h - client_h) / 2;
  return POINT{client_x - border, client_y - above};
}

bool center_window(HWND window) {
  RECT desktop, frame, client;
  if (!GetWindowRect(GetDesktopWindow(), &desktop) || !GetWindowRect(window, &frame) ||
      !GetClientRect(window, &client))
    return false;
  const POINT at = centered_frame_position(desktop, frame, client);
  // SWP_NOSIZE makes Windows ignore the zero width and height.
  return SetWindowPos(window, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE) != 0;
}

}  // namespace zok::platform
