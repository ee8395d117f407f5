// The Windows message boxes, shown for real and answered from a second thread that reads them back.
#include "host/platform/windows/message_boxes.h"

#include <gtest/gtest.h>
#include <windows.h>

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

}  // namespace
}  // namespace zok::platform
