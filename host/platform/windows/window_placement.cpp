#include "host/platform/windows/window_placement.h"

namespace zok::platform {

POINT centered_client_position(const RECT& desktop, LONG width, LONG height) {
  const LONG desktop_w = desktop.right - desktop.left, desktop_h = desktop.bottom - desktop.top;
  // Halves by integer division, as the Linux window takes them.
  return POINT{desktop.left + (desktop_w - width) / 2, desktop.top + (desktop_h - height) / 2};
}

POINT centered_frame_position(const RECT& desktop, const RECT& frame, const RECT& client) {
  const LONG frame_w = frame.right - frame.left, frame_h = frame.bottom - frame.top;
  const LONG client_w = client.right - client.left, client_h = client.bottom - client.top;
  const LONG border = (frame_w - client_w) / 2;
  const LONG above = frame_h - client_h - border;
  const POINT client_at = centered_client_position(desktop, client_w, client_h);
  return POINT{client_at.x - border, client_at.y - above};
}

bool center_window(HWND window) {
  RECT desktop, frame, client;
  if (!GetWindowRect(GetDesktopWindow(), &desktop) || !GetWindowRect(window, &frame) ||
      !GetClientRect(window, &client))
    return false;
  const POINT at = centered_frame_position(desktop, frame, client);
  // A move of a shown window costs Wine a round trip to the X server and its window manager (1 ms).
  if (frame.left == at.x && frame.top == at.y) return true;
  return SetWindowPos(window, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE) != 0;
}

}  // namespace zok::platform
