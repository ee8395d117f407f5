// The message boxes on Windows: MessageBoxA, system-modal, without an owner window.
#pragma once

#include <atomic>
#include <string>

#include "host/platform/dialogs.h"

namespace zok::platform {

// Yes/No for the unhandled failure dialog, OK alone for the fatal box. The caller's thread waits for the
// answer; the window thread goes on drawing meanwhile. A box that is up when `stop` becomes set closes
// with its cancel answer (No, or OK) within 100 ms.
class WindowsMessageBoxes : public Dialogs {
 public:
  explicit WindowsMessageBoxes(const std::atomic<bool>* stop = nullptr) : stop_(stop) {}
  bool ask_yes_no(const std::string& caption, const std::string& text) override;
  void tell(const std::string& caption, const std::string& text) override;

 private:
  int show(const std::string& caption, const std::string& text, unsigned type, int cancel);
  const std::atomic<bool>* stop_;
};

}  // namespace zok::platform
