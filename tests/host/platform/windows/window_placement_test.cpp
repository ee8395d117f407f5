// Centering on Windows: the arithmetic as a table, and a real window moved by it.
#include "host/platform/windows/window_placement.h"

#include <gtest/gtest.h>

namespace zok::platform {
namespace {

TEST(CenteredFramePosition, PutsTheClientAreaAtTheDesktopCenter) {
  struct Case {
    RECT desktop, frame, client;
    POINT at;
  };
  const Case cases[] = {
      // No frame at all: the window is its client area.
      {{0, 0, 1024, 768}, {5, 5, 645, 485}, {0, 0, 640, 480}, {192, 144}},
      // 4-pixel borders and a 23-pixel title bar above the client area.
      {{0, 0, 1024, 768}, {0, 0, 648, 507}, {0, 0, 640, 480}, {188, 121}},
      // A desktop that does not begin at 0, 0, with an odd width left over.
      {{-100, 50, 1181, 1074}, {0, 0, 648, 507}, {0, 0, 640, 480}, {-100 + 320 - 4, 50 + 272 - 23}},
      // A window larger than the desktop goes off its top left edge, its client area still centered.
      {{0, 0, 600, 400}, {0, 0, 648, 507}, {0, 0, 640, 480}, {-24, -63}},
  };
  for (const Case& c : cases) {
    const POINT at = centered_frame_position(c.desktop, c.frame, c.client);
    EXPECT_EQ(at.x, c.at.x) << c.desktop.right << "x" << c.desktop.bottom;
    EXPECT_EQ(at.y, c.at.y) << c.desktop.right << "x" << c.desktop.bottom;
  }
}

TEST(CenterWindow, MovesARealFramedWindowsClientAreaToTheCenter) {
  const HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA cls{};
  cls.lpfnWndProc = DefWindowProcA;
  cls.hInstance = instance;
  cls.lpszClassName = "zok_center_test";
  RegisterClassA(&cls);
  RECT size{0, 0, 640, 480};
  AdjustWindowRect(&size, WS_OVERLAPPEDWINDOW, FALSE);
  HWND window = CreateWindowA("zok_center_test", "center", WS_OVERLAPPEDWINDOW, 3, 7, size.right - size.left,
                              size.bottom - size.top, nullptr, nullptr, instance, nullptr);
  ASSERT_NE(window, nullptr);
  ShowWindow(window, SW_SHOW);

  ASSERT_TRUE(center_window(window));
  RECT desktop, client;
  GetWindowRect(GetDesktopWindow(), &desktop);
  GetClientRect(window, &client);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  EXPECT_EQ(origin.x, desktop.left + (desktop.right - desktop.left - client.right) / 2);
  EXPECT_EQ(origin.y, desktop.top + (desktop.bottom - desktop.top - client.bottom) / 2);
  EXPECT_EQ(client.right, 640) << "the size stays";
  EXPECT_EQ(client.bottom, 480);
  DestroyWindow(window);

  EXPECT_FALSE(center_window(window)) << "a window that is gone";
}

}  // namespace
}  // namespace zok::platform
