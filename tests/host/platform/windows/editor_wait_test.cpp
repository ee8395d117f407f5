// Waiting for a document's program under Wine: the association as the system reads it, the window look
// (found, waited on, given up after its bound), and the branch of a handler that is only activated, which
// Wine never reports and the reader seam stands in for.
#include "host/platform/windows/editor_wait.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tests/host/platform/windows/scratch.h"

namespace zok::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A top-level window of this process, titled `title`, on a thread of its own until close() is called.
// `pumped` false: the thread never reads its queue, as the reporter's own window while the log is open.
class TitledWindow {
 public:
  explicit TitledWindow(std::wstring title, milliseconds after = milliseconds(0), bool pumped = true) {
    thread_ = std::thread([this, title = std::move(title), after, pumped] {
      Sleep(static_cast<DWORD>(after.count()));
      HWND w = CreateWindowExW(0, L"STATIC", title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                               nullptr, nullptr, nullptr, nullptr);
      window_ = w;
      MSG msg;
      while (!closing_) {
        while (pumped && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        Sleep(10);
      }
      DestroyWindow(w);
    });
  }
  ~TitledWindow() { close(); }
  void close() {
    closing_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool shown() const { return window_ != nullptr; }

 private:
  std::atomic<bool> closing_{false};
  std::atomic<HWND> window_{nullptr};
  std::thread thread_;
};

// Runs `wait` on a thread; returned() says whether it has come back.
class Waiting {
 public:
  explicit Waiting(std::function<void()> wait)
      : thread_([this, wait = std::move(wait)] {
          wait();
          returned_ = true;
        }) {}
  ~Waiting() { join(); }
  bool returned() const { return returned_; }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> returned_{false};
  std::thread thread_;
};

// The test prefix opens .txt files in the stub viewer (tests/wine/prefix); Wine's reader answers the
// command and the executable.
TEST(ReadAssociation, TheSystemsCommandAndExecutableForTextFiles) {
  const std::optional<Association> txt = read_association(L".txt");
  ASSERT_TRUE(txt.has_value());
  EXPECT_NE(txt->command.find(L"stubviewer.exe"), std::wstring::npos);
  EXPECT_NE(txt->command.find(L"%1"), std::wstring::npos);
  EXPECT_EQ(base_name(txt->executable), L"stubviewer.exe");
  EXPECT_FALSE(read_association(L".zok-no-such-type").has_value());
}

TEST(WaitForNamedWindow, WaitsUntilTheWindowNamingTheDocumentIsGone) {
  // Names of these tests' own: the tests of a build run side by side on one desktop.
  TitledWindow other(L"notes.txt - Editor");
  TitledWindow log(L"M:\\ZOKWAIT-SHOWN.TXT - Editor", milliseconds(300));
  Waiting waiting([] { wait_for_named_window(L"zokwait-shown.txt", kWindowLookMs); });
  while (!log.shown()) Sleep(10);
  Sleep(kWindowLookMs + 500);
  EXPECT_FALSE(waiting.returned()) << "returned while the document's window is open";
  log.close();
  waiting.join();
}

// The titles are read without asking the windows' threads: a frozen window (the reporter's own) must not
// hold the look up.
TEST(WaitForNamedWindow, GivesUpAfterItsBoundWhenNoWindowNamesTheDocument) {
  TitledWindow other(L"notes.txt - Editor");
  TitledWindow frozen(L"Z.O.K Crash Reporter", milliseconds(0), false);
  while (!frozen.shown()) Sleep(10);
  const auto before = steady_clock::now();
  wait_for_named_window(L"zokwait-none.txt", 1500);
  const auto waited = steady_clock::now() - before;
  EXPECT_GE(waited, milliseconds(1500));
  EXPECT_LT(waited, milliseconds(15000));
}

// An extension of this test's own in the prefix's class registry, opened by `command`.
class TestType {
 public:
  TestType(const std::wstring& extension, const std::wstring& command) : extension_(extension) {
    const std::wstring key = L"zoktest" + extension.substr(1);
    set(extension_, key);
    set(key + L"\\shell\\open\\command", command);
  }
  ~TestType() {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, extension_.c_str());
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"zoktest" + extension_.substr(1)).c_str());
  }

 private:
  static void set(const std::wstring& key, const std::wstring& value) {
    HKEY h;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(h);
  }
  std::wstring extension_;
};

std::wstring wide(const std::string& s) {
  return std::wstring(s.begin(), s.end());
}

// An activated handler whose process (if any) ends at once, as a packaged app's activation or a hand-over
// to a running copy does: the document's window is what is waited on, and without one the wait ends.
TEST(OpenDocumentAndWait, AnActivationOnlyHandlerIsWaitedOnThroughTheDocumentsWindow) {
  test::ScratchDir dir;
  const std::wstring doc = wide(dir / "zoklog.zokact");
  test::write_all(dir / "zoklog.zokact", "boot\r\n");
  TestType type(L".zokact", L"cmd /c exit");
  const AssociationReader packaged = [](const std::wstring&) {
    return Association{.delegate_execute = L"{00000000-0000-0000-0000-00000000a11a}"};
  };

  TitledWindow log(L"zoklog.zokact - Packaged Editor", milliseconds(500));
  std::optional<bool> opened;
  Waiting waiting([&] { opened = open_document_and_wait(doc, packaged); });
  while (!log.shown()) Sleep(10);
  Sleep(1500);
  EXPECT_FALSE(waiting.returned()) << "returned while the document's window is open";
  log.close();
  waiting.join();
  EXPECT_EQ(opened, std::optional<bool>(true));

  const auto before = steady_clock::now();
  EXPECT_EQ(open_document_and_wait(doc, packaged, 1000), std::optional<bool>(true));
  EXPECT_LT(steady_clock::now() - before, milliseconds(15000)) << "no window: the wait ends after the look";

  // A type the shell cannot open at all is refused.
  test::write_all(dir / "zoklog.zok-none", "");
  EXPECT_EQ(open_document_and_wait(wide(dir / "zoklog.zok-none"), packaged, 1000),
            std::optional<bool>(false));
}

TEST(OpenDocumentAndWait, NoAssociationLeavesTheStartToTheShell) {
  const AssociationReader none = [](const std::wstring&) { return std::optional<Association>(); };
  EXPECT_EQ(open_document_and_wait(L"C:\\zoklog.txt", none), std::nullopt);
  const AssociationReader missing = [](const std::wstring&) {
    return Association{L"\"C:\\no\\such\\editor.exe\" \"%1\"", L"C:\\no\\such\\editor.exe"};
  };
  EXPECT_EQ(open_document_and_wait(L"C:\\zoklog.txt", missing), std::nullopt)
      << "a program that cannot be started leaves the shell's attempts to try";
}

}  // namespace
}  // namespace zok::platform
