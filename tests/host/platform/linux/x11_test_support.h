// What the tests on a real X server share: the lock that keeps them apart on one display, and key events
// sent straight to a window.
#pragma once

#include <X11/Xlib.h>
#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace zok::x11_test {

// Held by the tests that type on the server's keyboard or ask which of its keys are down, and by those
// whose windows open over one another in the middle of the screen. A descriptor to close, or -1.
inline int lock_display() {
  const char* display = std::getenv("DISPLAY");
  std::string name = std::string("/tmp/zok-x11-dialogs-test") + (display ? display : "") + ".lock";
  std::replace(name.begin() + 5, name.end(), '/', '_');
  const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0 && flock(fd, LOCK_EX) != 0) return -1;
  return fd;
}

// As xdotool's --window does: the server's keyboard stays as it is, and neither the focus nor the pointer
// decides where the key goes.
inline void send_key(Display* display, Window window, KeyCode code, int type, unsigned state = 0) {
  XEvent event{};
  event.xkey.type = type;
  event.xkey.window = window;
  event.xkey.root = DefaultRootWindow(display);
  event.xkey.time = CurrentTime;
  event.xkey.keycode = code;
  event.xkey.state = state;
  event.xkey.same_screen = True;
  XSendEvent(display, window, False, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
}

}  // namespace zok::x11_test
