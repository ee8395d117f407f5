// The message boxes on a real X server (Xvfb in the suite): each box runs on a thread of its own while the
// test finds its window with xdotool, reads it with xprop/xwininfo and answers it as a user would.
#include "host/platform/linux/x11_dialogs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
// Xlib's macros (None, Status, True...) come after gtest so that they cannot clash with it.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "host/platform/linux/x11_dialogs_internal.h"
#include "tests/host/platform/linux/x11_test_support.h"

namespace zok::platform {
namespace {

using namespace std::chrono_literals;
using x11_dialog::Box;
using x11_dialog::Layout;

std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    pclose(pipe);
  }
  return out;
}

// The value after "key:" on a line of xwininfo's output, or -1.
long xwininfo_value(const std::string& info, const std::string& key) {
  std::istringstream in(info);
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find(key + ":");
    if (at != std::string::npos) return std::stol(line.substr(at + key.size() + 1));
  }
  return -1;
}

// A box running on its own thread; the destructor makes sure the thread is done even when a check failed.
class RunningBox {
 public:
  RunningBox(Display* display, Box box, std::string caption, std::string text, unsigned long owner = 0)
      : display_(display), box_(box), caption_(std::move(caption)), text_(std::move(text)) {
    answer_ = std::async(std::launch::async, [this, owner] {
      X11Dialogs dialogs;
      dialogs.set_owner(owner);
      if (box_ == Box::kYesNo) return dialogs.ask_yes_no(caption_, text_);
      dialogs.tell(caption_, text_);
      return true;
    });
    const std::string found =
        run("timeout 10 xdotool search --sync --onlyvisible --name '^" + caption_ + "$' 2>/dev/null");
    window_ = std::strtoul(found.c_str(), nullptr, 10);
    for (int i = 0; i < 50 && window_ != 0 && !focused(); ++i) std::this_thread::sleep_for(50ms);
    x11_dialog::DialogFont font(display_);
    layout_ = x11_dialog::lay_out(font.measure(), text_, box_);
  }

  ~RunningBox() {
    if (got_ || answered(0ms)) return;
    ADD_FAILURE() << "box \"" << caption_ << "\" still open at the end of the test";
    if (window_ != 0) XKillClient(display_, window_);
    XSync(display_, False);
    // The thread cannot be abandoned: a box that nothing can reach would hang the suite.
    if (!answered(10000ms)) {
      std::fprintf(stderr, "box \"%s\" cannot be closed\n", caption_.c_str());
      std::abort();
    }
  }

  RunningBox(const RunningBox&) = delete;
  RunningBox& operator=(const RunningBox&) = delete;

  Window window() const { return window_; }
  bool focused() const {
    std::string focus = run("xdotool getwindowfocus");
    while (!focus.empty() && focus.back() == '\n') focus.pop_back();
    return focus == id();
  }
  const Layout& layout() const { return layout_; }
  std::string id() const { return std::to_string(window_); }

  bool answered(std::chrono::milliseconds within) {
    return got_ || answer_.wait_for(within) == std::future_status::ready;
  }
  // The answer, or nothing when the box is still open after a few seconds.
  std::optional<bool> answer() {
    if (got_ || !answered(5000ms)) return std::nullopt;
    got_ = true;
    return answer_.get();
  }

  // Input goes straight to the box's window (as xdotool's --window does) rather than through the focus and
  // the pointer: the suite runs in parallel on one server, where another test's window may hold either.
  void key(const std::string& name) {
    const KeySym sym = XStringToKeysym(name.c_str());
    const KeyCode code = XKeysymToKeycode(display_, sym);
    ASSERT_NE(code, 0) << "no key for " << name;
    const unsigned state = XkbKeycodeToKeysym(display_, code, 0, 0) == sym ? 0 : ShiftMask;
    for (const int type : {KeyPress, KeyRelease}) x11_test::send_key(display_, window_, code, type, state);
    XSync(display_, False);
  }
  // Typed on the keyboard (XTEST): it reaches the box only if the box has the focus.
  void type(const std::string& name) { run("xdotool key " + name); }
  void click(int button) {
    const x11_dialog::Rect& r = layout_.buttons.at(button);
    press_and_release_at(button, r.x + r.width / 2, r.y + r.height / 2);
  }
  // Presses in the middle of one button and lets go at (x, y) in the window.
  void press_and_release_at(int button, int x, int y) {
    const x11_dialog::Rect& r = layout_.buttons.at(button);
    send_button(ButtonPress, r.x + r.width / 2, r.y + r.height / 2);
    send_button(ButtonRelease, x, y);
    XSync(display_, False);
  }
  void send_button(int type, int x, int y) {
    XEvent event{};
    event.xbutton.type = type;
    event.xbutton.window = window_;
    event.xbutton.root = DefaultRootWindow(display_);
    event.xbutton.time = CurrentTime;
    event.xbutton.x = x;
    event.xbutton.y = y;
    event.xbutton.button = Button1;
    event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
    event.xbutton.same_screen = True;
    XSendEvent(display_, window_, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
  }

  // What a window manager sends when the user closes the window.
  void close() {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window_, False, NoEventMask, &event);
    XFlush(display_);
  }

 private:
  Display* display_;
  Box box_;
  std::string caption_;
  std::string text_;
  std::future<bool> answer_;
  bool got_ = false;
  Window window_ = 0;
  Layout layout_;
};

class x11dialogs : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr)
        << "DISPLAY is not set: these tests need an X server, e.g. `Xvfb :57 -screen 0 1024x768x24 &` and "
           "DISPLAY=:57";
    // One box at a time on a display: they all open in the middle of the screen, over one another.
    lock_fd_ = x11_test::lock_display();
    ASSERT_GE(lock_fd_, 0);
    // A server whose last client just left resets and turns connections away for a moment.
    for (int i = 0; i < 30 && display_ == nullptr; ++i) {
      display_ = XOpenDisplay(nullptr);
      if (display_ == nullptr) std::this_thread::sleep_for(100ms);
    }
    ASSERT_NE(display_, nullptr) << "cannot open display " << std::getenv("DISPLAY");
    // Key releases sent after the box answered hit a window that is gone; that is no failure.
    previous_handler_ = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  void TearDown() override {
    if (display_ != nullptr) {
      XCloseDisplay(display_);
      XSetErrorHandler(previous_handler_);
    }
    if (lock_fd_ >= 0) close(lock_fd_);
  }

  Display* display_ = nullptr;
  XErrorHandler previous_handler_ = nullptr;
  int lock_fd_ = -1;
};

// How a user answers: each step acts on the open box.
using Step = std::function<void(RunningBox&)>;
Step key(std::string name) {
  return [name](RunningBox& box) { box.key(name); };
}
Step click(int button) {
  return [button](RunningBox& box) { box.click(button); };
}
Step close_window() {
  return [](RunningBox& box) { box.close(); };
}
// Pressed on a button, released on the other one (or beside the buttons when there is just one).
Step release_elsewhere(int button) {
  return [button](RunningBox& box) {
    const Layout& layout = box.layout();
    if (layout.buttons.size() > 1) {
      const x11_dialog::Rect& other = layout.buttons[1 - button];
      box.press_and_release_at(button, other.x + other.width / 2, other.y + other.height / 2);
    } else {
      box.press_and_release_at(button, 2, 2);
    }
  };
}

struct AnswerCase {
  const char* what;
  Box box;
  std::vector<Step> steps;  // every step but the last must leave the box open
  bool expected;            // ask_yes_no's answer; true for a tell box that returned
};

TEST_F(x11dialogs, AnswersAsTheUserChose) {
  using x11_dialog::kNo;
  using x11_dialog::kOk;
  using x11_dialog::kYes;
  const std::vector<AnswerCase> cases = {
      {"y", Box::kYesNo, {key("y")}, true},
      {"shifted Y", Box::kYesNo, {key("Y")}, true},
      {"n", Box::kYesNo, {key("n")}, false},
      {"shifted N", Box::kYesNo, {key("N")}, false},
      {"Return", Box::kYesNo, {key("Return")}, true},
      {"keypad Enter", Box::kYesNo, {key("KP_Enter")}, true},
      {"click Yes", Box::kYesNo, {click(kYes)}, true},
      {"click No", Box::kYesNo, {click(kNo)}, false},
      {"closed by the window manager", Box::kYesNo, {close_window()}, false},
      {"other keys do nothing", Box::kYesNo, {key("x"), key("o"), key("y")}, true},
      {"press on Yes, release on No", Box::kYesNo, {release_elsewhere(kYes), key("n")}, false},
      {"press on No, release on Yes", Box::kYesNo, {release_elsewhere(kNo), key("y")}, true},
      {"OK: Return", Box::kOk, {key("Return")}, true},
      {"OK: keypad Enter", Box::kOk, {key("KP_Enter")}, true},
      {"OK: space", Box::kOk, {key("space")}, true},
      {"OK: Escape", Box::kOk, {key("Escape")}, true},
      {"OK: click", Box::kOk, {click(kOk)}, true},
      {"OK: closed by the window manager", Box::kOk, {close_window()}, true},
      {"OK: y and n do nothing", Box::kOk, {key("y"), key("n"), key("Escape")}, true},
      {"OK: release beside the button does nothing", Box::kOk, {release_elsewhere(kOk), key("space")}, true},
  };
  int n = 0;
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.what);
    RunningBox box(display_, c.box, "zok answer " + std::to_string(n++), "Something went wrong.\nGo on?");
    ASSERT_NE(box.window(), 0u) << "box window not found";
    for (size_t i = 0; i + 1 < c.steps.size(); ++i) {
      c.steps[i](box);
      EXPECT_FALSE(box.answered(300ms)) << "answered at step " << i;
    }
    EXPECT_FALSE(box.answered(0ms)) << "answered before the last step";
    c.steps.back()(box);
    EXPECT_EQ(box.answer(), std::optional<bool>(c.expected));
  }
}

TEST_F(x11dialogs, WindowDescribesItselfToTheWindowManager) {
  const Window owner = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 100, 100, 0, 0, 0);
  XSync(display_, False);
  char owner_hex[32];
  std::snprintf(owner_hex, sizeof owner_hex, "0x%lx", owner);

  RunningBox box(display_, Box::kYesNo, "zok props", "Line one\nline two", owner);
  ASSERT_NE(box.window(), 0u);
  const Layout& layout = box.layout();
  const std::string size = std::to_string(layout.width) + " by " + std::to_string(layout.height);
  const std::string props = run("xprop -id " + box.id());
  for (const std::string& expected : {
           std::string("WM_NAME(STRING) = \"zok props\""),
           std::string("_NET_WM_NAME(UTF8_STRING) = \"zok props\""),
           std::string("WM_CLASS(STRING) = \"zokcrash\", \"zokcrash\""),
           "WM_TRANSIENT_FOR(WINDOW): window id # " + std::string(owner_hex),
           std::string("_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_DIALOG"),
           std::string("_NET_WM_STATE(ATOM) = _NET_WM_STATE_ABOVE, _NET_WM_STATE_MODAL"),
           std::string("WM_PROTOCOLS(ATOM): protocols  WM_DELETE_WINDOW"),
           "_NET_WM_PID(CARDINAL) = " + std::to_string(getpid()),
           "program specified minimum size: " + size,
           "program specified maximum size: " + size,
       }) {
    EXPECT_NE(props.find(expected), std::string::npos) << "missing: " << expected << "\nin:\n" << props;
  }

  // Centred on the screen and sized to its layout.
  const std::string info = run("xwininfo -id " + box.id());
  const int screen = DefaultScreen(display_);
  EXPECT_EQ(xwininfo_value(info, "Width"), layout.width);
  EXPECT_EQ(xwininfo_value(info, "Height"), layout.height);
  EXPECT_EQ(xwininfo_value(info, "Absolute upper-left X"),
            (DisplayWidth(display_, screen) - layout.width) / 2);
  EXPECT_EQ(xwininfo_value(info, "Absolute upper-left Y"),
            (DisplayHeight(display_, screen) - layout.height) / 2);

  // The box takes the focus once it is mapped (the constructor waited for it).
  EXPECT_TRUE(box.focused());

  // Typed, not sent: the focus really carries the keyboard to the box.
  box.type("n");
  EXPECT_EQ(box.answer(), std::optional<bool>(false));
  XDestroyWindow(display_, owner);

  // No owner, no transient hint.
  RunningBox alone(display_, Box::kOk, "zok props alone", "Fatal.");
  ASSERT_NE(alone.window(), 0u);
  const std::string alone_props = run("xprop -id " + alone.id());
  EXPECT_EQ(alone_props.find("WM_TRANSIENT_FOR"), std::string::npos) << alone_props;
  EXPECT_NE(alone_props.find("WM_NAME(STRING) = \"zok props alone\""), std::string::npos) << alone_props;
  alone.key("Return");
  EXPECT_EQ(alone.answer(), std::optional<bool>(true));
}

TEST_F(x11dialogs, WindowIsSizedToItsText) {
  x11_dialog::DialogFont font(display_);
  ASSERT_NE(font.info(), nullptr);
  const x11_dialog::TextMeasure measure = font.measure();
  const std::string long_line(90, 'W');

  struct Shown {
    long width;
    long height;
  };
  auto show = [&](const std::string& caption, const std::string& text) {
    RunningBox box(display_, Box::kYesNo, caption, text);
    EXPECT_NE(box.window(), 0u);
    const std::string info = run("xwininfo -id " + box.id());
    box.key("n");
    EXPECT_EQ(box.answer(), std::optional<bool>(false));
    return Shown{xwininfo_value(info, "Width"), xwininfo_value(info, "Height")};
  };

  const Shown one = show("zok size one", "Short");
  // The longest line is neither the first nor the last.
  const Shown wide = show("zok size wide", "Short\n" + long_line + "\nShort");
  const Shown tall = show("zok size tall", "Short\n\nShort\r\nShort\nShort");

  EXPECT_GT(wide.width, one.width);
  EXPECT_GE(wide.width, measure.width(long_line) + 2) << "the long line does not fit";
  EXPECT_EQ(tall.width, one.width);
  EXPECT_EQ(wide.height - one.height, 2 * (measure.ascent + measure.descent));
  EXPECT_EQ(tall.height - one.height, 4 * (measure.ascent + measure.descent));
}

TEST_F(x11dialogs, DrawsEachLineAndEachButton) {
  RunningBox box(display_, Box::kYesNo, "zok drawn", "First line\n\nThird line");
  ASSERT_NE(box.window(), 0u);
  const Layout& layout = box.layout();
  x11_dialog::DialogFont font(display_);
  ASSERT_NE(font.info(), nullptr);
  const unsigned long black = BlackPixel(display_, DefaultScreen(display_));

  // Drawing follows the first Expose; give it a moment.
  auto dark_in = [&](XImage* image, int x0, int y0, int x1, int y1) {
    int dark = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) dark += XGetPixel(image, x, y) == black ? 1 : 0;
    return dark;
  };
  const int line_top = layout.first_baseline - font.info()->ascent;
  auto line_dark = [&](XImage* image, int i) {
    const int top = line_top + i * layout.line_height;
    return dark_in(image, 0, top, layout.width, top + layout.line_height);
  };
  XImage* image = nullptr;
  for (int tries = 0; tries < 20; ++tries) {
    if (image != nullptr) XDestroyImage(image);
    image = XGetImage(display_, box.window(), 0, 0, layout.width, layout.height, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    if (line_dark(image, 0) > 0) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_GT(line_dark(image, 0), 0) << "first line not drawn";
  EXPECT_EQ(line_dark(image, 1), 0) << "the empty line has ink";
  EXPECT_GT(line_dark(image, 2), 0) << "third line not drawn";
  for (size_t i = 0; i < layout.buttons.size(); ++i) {
    const x11_dialog::Rect& r = layout.buttons[i];
    EXPECT_EQ(XGetPixel(image, r.x, r.y + r.height / 2), black) << "left edge of button " << i;
    EXPECT_EQ(XGetPixel(image, r.x + r.width - 1, r.y + r.height / 2), black) << "right edge of button " << i;
    EXPECT_GT(dark_in(image, r.x + 4, r.y + 4, r.x + r.width - 4, r.y + r.height - 4), 0)
        << "label of button " << i;
  }
  // Nothing between the text and the buttons.
  EXPECT_EQ(dark_in(image, 0, line_top + 3 * layout.line_height, layout.width, layout.buttons[0].y), 0);
  XDestroyImage(image);

  box.key("y");
  EXPECT_EQ(box.answer(), std::optional<bool>(true));
}

TEST_F(x11dialogs, BrokenConnectionCountsAsNo) {
  RunningBox box(display_, Box::kYesNo, "zok killed", "The server will drop this client.");
  ASSERT_NE(box.window(), 0u);
  XKillClient(display_, box.window());
  XSync(display_, False);
  // The process is still here to see the answer: Xlib did not exit it.
  EXPECT_EQ(box.answer(), std::optional<bool>(false));
}

TEST(x11dialogsNoDisplay, AnswersNoAndSaysSo) {
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display != nullptr ? display : "";
  unsetenv("DISPLAY");
  X11Dialogs dialogs;
  testing::internal::CaptureStderr();
  const bool answer = dialogs.ask_yes_no("zok nowhere", "Go on?");
  dialogs.tell("zok nowhere", "Fatal.");
  const std::string err = testing::internal::GetCapturedStderr();
  if (display != nullptr) setenv("DISPLAY", saved.c_str(), 1);

  EXPECT_FALSE(answer);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
  EXPECT_NE(err.find("no X display"), std::string::npos) << err;
}

TEST(x11dialogsLines, SplitAtNewlines) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"", {""}},
      {"one", {"one"}},
      {"one\ntwo", {"one", "two"}},
      {"one\n\nthree\n", {"one", "", "three", ""}},
      {"dos\r\nline\r", {"dos", "line"}},
      {"a\tb\tc", {"a       b       c"}},
      {"12345678\tx", {"12345678        x"}},
  };
  for (const Case& c : cases) EXPECT_EQ(x11_dialog::split_lines(c.text), c.lines) << '"' << c.text << '"';
}

}  // namespace
}  // namespace zok::platform
