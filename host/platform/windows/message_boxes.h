// The message boxes on Windows: MessageBoxA, system-modal, without an owner window.
#pragma once

#include <string>

#include "host/platform/dialogs.h"

namespace zok::platform {

// Yes/No for the unhandled failure dialog, OK alone for the fatal box. The caller's thread waits for the
// answer; the window thread goes on drawing meanwhile.
class WindowsMessageBoxes : public Dialogs {
 public:
  bool ask_yes_no(const std::string& caption, const std::string& text) override;
  void tell(const std::string& caption, const std::string& text) override;
};

}  // namespace zok::platform
