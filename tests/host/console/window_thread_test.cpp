// The window through the viewer's wait: it shows the screen as the script left it, also when that present
// has to wait for the screen's lock, and (on X11, where nothing keeps a covered window's picture) it is drawn
// again from that frame once uncovered, while the keys typed meanwhile stay unread.
#include "host/console/window_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Xlib's macros come after gtest so that they cannot clash with it.
#include <SDL.h>
#if !defined(_WIN32)
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "tests/host/platform/linux/x11_test_support.h"
#endif

namespace zok {
namespace {

using namespace std::chrono_literals;

// Stripes of colours 1 to 7, shifted by `shift` so that two frames differ everywhere.
void draw_stripes(Screen& screen, int shift) {
  for (int y = 0; y < screen.height(); ++y)
    for (int x = 0; x < screen.width(); ++x)
      screen.set_pixel(x, y, static_cast<std::uint8_t>((x / 8 + shift) % 7 + 1));
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5000ms) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A window on the test's main thread, as the reporter has it, and a script thread running `script`.
class FrozenWindow : public ::testing::Test {
 protected:
  void run(const std::function<void()>& script) {
#if !defined(_WIN32)
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "these tests need an X server";
    // Its window opens where the others' do.
    lock_fd_ = x11_test::lock_display();
#endif
    ASSERT_EQ(window_.open(), "");
    std::atomic<bool> done{false};
    std::thread thread([&] {
      script();
      done.store(true);
      window_.wake();
    });
    window_.run([&] { return done.load(); });
    thread.join();
    window_.close();
#if !defined(_WIN32)
    if (lock_fd_ >= 0) close(lock_fd_);
#endif
  }

  // Script thread: as the console window changes the screen.
  void change(const std::function<void(Screen&)>& how) {
    {
      std::lock_guard lock(shared_.mutex);
      how(shared_.screen);
      ++shared_.version;
    }
    shared_.changed();
  }

  // Script thread, while frozen: what the window's surface holds, which is what the window shows.
  bool surface_shows(const Screen& expected) {
    const SDL_Surface* surface = SDL_GetVideoSurface();
    if (surface == nullptr || surface->w != expected.width() || surface->h != expected.height()) return false;
    for (int y = 0; y < expected.height(); ++y) {
      const auto* row = static_cast<const std::uint8_t*>(surface->pixels) + y * surface->pitch;
      if (!std::equal(row, row + expected.width(), expected.pixels().begin() + y * expected.width()))
        return false;
    }
    return true;
  }

  SharedScreen shared_;
  KeyQueue keys_;
  RequestFlags flags_;
  SdlWindow window_{shared_, keys_, flags_};
  int lock_fd_ = -1;
};

TEST_F(FrozenWindow, TheFreezeWaitsForItsPresentWhileAnotherThreadHoldsTheScreen) {
  run([&] {
    change([](Screen& s) { draw_stripes(s, 0); });
    ASSERT_TRUE(eventually([&] { return window_.native_window() != 0; })) << "the window never appeared";
    // Another holder of the lock changes the screen and keeps the lock while the freeze is asked for: the
    // frame kept through the wait must still be this one.
    std::atomic<bool> locked{false};
    Screen last = Screen::console();
    std::thread holder([&] {
      std::lock_guard lock(shared_.mutex);
      draw_stripes(shared_.screen, 3);
      last = shared_.screen;
      ++shared_.version;
      locked.store(true);
      std::this_thread::sleep_for(300ms);
    });
    while (!locked.load()) std::this_thread::yield();
    window_.set_frozen(true);
    EXPECT_TRUE(surface_shows(last)) << "the window froze on an older frame";
    holder.join();
    window_.set_frozen(false);
  });
}

#if !defined(_WIN32)
TEST_F(FrozenWindow, ACoveredWindowIsDrawnAgainFromItsLastFrameAndItsKeysStayUnread) {
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  if (DefaultDepth(d, DefaultScreen(d)) != 24) {
    XCloseDisplay(d);
    GTEST_SKIP() << "the colours are compared on a 24-bit display";
  }
  run([&] {
    change([](Screen& s) { draw_stripes(s, 0); });
    ASSERT_TRUE(eventually([&] { return window_.native_window() != 0; })) << "the window never appeared";
    const auto top = static_cast<Window>(window_.native_window());
    Screen frame = Screen::console();
    {
      std::lock_guard lock(shared_.mutex);
      frame = shared_.screen;
    }
    const int w = frame.width(), h = frame.height();
    const Window root = DefaultRootWindow(d);
    // What the screen shows where the window is, against the frame's colours.
    auto shows_frame = [&] {
      int x = 0, y = 0;
      Window child = 0;
      XTranslateCoordinates(d, top, root, 0, 0, &x, &y, &child);
      XImage* image =
          XGetImage(d, root, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
      if (image == nullptr) return false;
      bool same = true;
      for (int py = 0; py < h && same; py += 7) {
        for (int px = 0; px < w && same; px += 5) {
          const Rgb& c = frame.palette()[frame.pixel(px, py)];
          const unsigned long want = (static_cast<unsigned long>(c.r) << 16) | (c.g << 8) | c.b;
          same = (XGetPixel(image, px, py) & 0xffffff) == want;
        }
      }
      XDestroyImage(image);
      return same;
    };
    ASSERT_TRUE(eventually(shows_frame)) << "the frame was never shown";
    window_.set_frozen(true);

    // A window of another program over it, white, then gone: nothing keeps what it covered.
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, top, root, 0, 0, &x, &y, &child);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(d, DefaultScreen(d));
    const Window cover =
        XCreateWindow(d, root, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(d, cover);
    XSync(d, False);
    std::this_thread::sleep_for(200ms);
    // A key typed meanwhile, sent to the reporter's window itself.
    const KeyCode a = XKeysymToKeycode(d, XStringToKeysym("a"));
    x11_test::send_key(d, top, a, KeyPress);
    x11_test::send_key(d, top, a, KeyRelease);
    XDestroyWindow(d, cover);
    XSync(d, False);
    EXPECT_TRUE(eventually(shows_frame, 3000ms)) << "the uncovered window was not drawn again";
    EXPECT_FALSE(keys_.pop(0ms).has_value()) << "a key was read while frozen";
    window_.set_frozen(false);
    // Unfrozen, the key is read as the window would have read it before.
    EXPECT_TRUE(keys_.pop(2000ms).has_value()) << "the key typed while frozen was lost";
  });
  XCloseDisplay(d);
}
#endif

}  // namespace
}  // namespace zok
