// The Windows message boxes, shown for real and answered from a second thread that reads them back.
#include "host/platform/windows/message_boxes.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace zok::platform {
namespace {

struct SeenBox {
  bool found = false;
  bool topmost = false;
  bool owned = false;
  std::string text;
  bool has_yes = false, has_no = false, has_ok = false;
};

struct Search {
  std::string caption;
  HWND box = nullptr;
};

BOOL CALLBACK find_text(HWND child, LPARAM out) {
  char cls[32] = {}, text[512] = {};
  GetClassNameA(child, cls, sizeof cls);
  if (lstrcmpiA(cls, "Static") == 0 && GetWindowTextA(child, text, sizeof text) > 0)
    *reinterpret_cast<std::string*>(out) = text;
  return TRUE;
}

// Waits for the box with `caption`, records what it shows and presses `button` on it.
SeenBox answer_box(const std::string& caption, int button) {
  SeenBox seen;
  HWND box = nullptr;
  // The box exists before it is set up: its styles are read once it is shown.
  for (int i = 0; i < 200 && !(box && IsWindowVisible(box)); ++i) {
    box = FindWindowA(nullptr, caption.c_str());
    if (!box || !IsWindowVisible(box)) Sleep(25);
  }
  if (!box || !IsWindowVisible(box)) return seen;
  seen.found = true;
  seen.topmost = (GetWindowLongA(box, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
  seen.owned = GetWindow(box, GW_OWNER) != nullptr;
  EnumChildWindows(box, find_text, reinterpret_cast<LPARAM>(&seen.text));
  seen.has_yes = GetDlgItem(box, IDYES) != nullptr;
  seen.has_no = GetDlgItem(box, IDNO) != nullptr;
  seen.has_ok = GetDlgItem(box, IDOK) != nullptr;
  PostMessageA(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(box, button)));
  return seen;
}

TEST(WindowsMessageBoxes, TheUnhandledFailureDialogAsksYesOrNo) {
  struct Case {
    int button;
    bool yes;
  };
  for (const Case c : {Case{IDYES, true}, Case{IDNO, false}}) {
    const std::string caption = "Unhandled Error #52";
    auto reader = std::async(std::launch::async, answer_box, caption, c.button);
    WindowsMessageBoxes boxes;
    const bool answer = boxes.ask_yes_no(caption, "Line:198\nBad file name or number\nContinue?");
    const SeenBox seen = reader.get();
    ASSERT_TRUE(seen.found);
    EXPECT_EQ(answer, c.yes);
    EXPECT_EQ(seen.text, "Line:198\nBad file name or number\nContinue?");
    EXPECT_TRUE(seen.has_yes);
    EXPECT_TRUE(seen.has_no);
    EXPECT_FALSE(seen.has_ok);
    EXPECT_TRUE(seen.topmost) << "system-modal boxes stay above every window";
    EXPECT_FALSE(seen.owned);
  }
}

TEST(WindowsMessageBoxes, TheFatalBoxHasOkAlone) {
  auto reader = std::async(std::launch::async, answer_box, std::string("Critical Error"), IDOK);
  WindowsMessageBoxes boxes;
  boxes.tell("Critical Error", "Division by zero");
  const SeenBox seen = reader.get();
  ASSERT_TRUE(seen.found);
  EXPECT_EQ(seen.text, "Division by zero");
  EXPECT_TRUE(seen.has_ok);
  EXPECT_FALSE(seen.has_yes);
  EXPECT_FALSE(seen.has_no);
  EXPECT_TRUE(seen.topmost);
  EXPECT_FALSE(seen.owned);
}

// A stop request (a close of the window, Break) while a box is up closes it with its cancel answer.
TEST(WindowsMessageBoxes, AStopRequestClosesTheBoxWithItsCancelAnswer) {
  for (const bool yes_no : {true, false}) {
    std::atomic<bool> stop{false};
    const std::string caption = yes_no ? "Unhandled Error #7" : "Critical Error #1";
    // Sets the stop flag once the box is up and gives it 5 s to go; a box still up then is answered Yes or
    // OK here, so that a box that ignores the flag fails the test instead of hanging it.
    auto stopper = std::async(std::launch::async, [&] {
      HWND box = nullptr;
      for (int i = 0; i < 200 && !(box && IsWindowVisible(box)); ++i) {
        box = FindWindowA(nullptr, caption.c_str());
        if (!box || !IsWindowVisible(box)) Sleep(25);
      }
      stop.store(true);
      if (!box) return std::string("never shown");
      for (int i = 0; i < 200 && IsWindow(box); ++i) Sleep(25);
      if (!IsWindow(box)) return std::string("closed");
      const int press = yes_no ? IDYES : IDOK;
      PostMessageA(box, WM_COMMAND, MAKEWPARAM(press, BN_CLICKED),
                   reinterpret_cast<LPARAM>(GetDlgItem(box, press)));
      return std::string("still up after the stop request");
    });
    WindowsMessageBoxes boxes(&stop);
    bool answer = true;
    if (yes_no) {
      answer = boxes.ask_yes_no(caption, "Line:40\nPermission denied\nContinue?");
    } else {
      boxes.tell(caption, "Out of memory");
    }
    EXPECT_EQ(stopper.get(), "closed") << caption;
    if (yes_no) {
      EXPECT_FALSE(answer) << "the cancel answer is No";
    }
  }
}

}  // namespace
}  // namespace zok::platform
