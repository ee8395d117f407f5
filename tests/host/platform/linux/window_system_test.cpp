#include "host/platform/window_system.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
// Xlib's macros (None, Bool...) come after gtest so that they cannot clash with it; SDL_syswm.h brings
// Xlib in too.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include "tests/host/platform/linux/x11_test_support.h"

namespace zok::platform {
namespace {

// Classic SDL 1.2 throws away the events queued while it sets up a new mode's image. The fixture does the
// same to a key release, which leaves SDL holding down a key the server has let go of.
class ModeChangeKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "these tests need an X server";
    // The dialog tests type on the server's keyboard; none may hold a key down while this one asks the
    // server which keys are down.
    lock_fd_ = x11_test::lock_display();
    ASSERT_GE(lock_fd_, 0);

    ASSERT_EQ(system_.start_video([] {}), "");
    ASSERT_NE(SDL_SetVideoMode(64, 48, 8, SDL_SWSURFACE), nullptr) << SDL_GetError();
    system_.window_created();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_GT(SDL_GetWMInfo(&info), 0);
    sdl_display_ = info.info.x11.display;
    window_ = info.info.x11.wmwindow ? info.info.x11.wmwindow : info.info.x11.window;
    sender_ = XOpenDisplay(nullptr);
    ASSERT_NE(sender_, nullptr);
    return_code_ = XKeysymToKeycode(sender_, XStringToKeysym("Return"));
    ASSERT_NE(return_code_, 0);
  }
  void TearDown() override {
    if (sender_) XCloseDisplay(sender_);
    SDL_Quit();
    if (lock_fd_ >= 0) close(lock_fd_);
  }

  // Sent to the window itself: the server's keyboard stays untouched, so no key is down on it.
  void send(int type) {
    x11_test::send_key(sender_, window_, return_code_, type);
    XSync(sender_, False);
  }
  // What SDL made of everything sent so far: the number of presses of Return it reported.
  int presses() {
    XSync(sdl_display_, False);
    int n = 0;
    SDL_Event e;
    while (SDL_PollEvent(&e))
      if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_RETURN) ++n;
    return n;
  }
  void release_thrown_away() {
    send(KeyRelease);
    XSync(sdl_display_, True);
  }

  WindowSystem system_;
  Display* sdl_display_ = nullptr;
  Display* sender_ = nullptr;
  Window window_ = 0;
  KeyCode return_code_ = 0;
  int lock_fd_ = -1;
};

TEST_F(ModeChangeKeys, AKeyWhoseReleaseWasThrownAwayIsPressedAgainAfterwards) {
  if (SDL_Linked_Version()->patch >= 50) GTEST_SKIP() << "sdl12-compat throws no events away";
  send(KeyPress);
  ASSERT_EQ(presses(), 1);
  release_thrown_away();
  ASSERT_EQ(SDL_GetKeyState(nullptr)[SDLK_RETURN], SDL_PRESSED) << "the fixture did not lose the release";
  // Left like this, SDL takes the next press for one that changes nothing and drops it.
  send(KeyPress);
  ASSERT_EQ(presses(), 0);
  send(KeyRelease);
  ASSERT_EQ(presses(), 0);

  send(KeyPress);
  ASSERT_EQ(presses(), 1);
  release_thrown_away();
  system_.mode_changed();
  send(KeyPress);
  EXPECT_EQ(presses(), 1);
}

}  // namespace
}  // namespace zok::platform
