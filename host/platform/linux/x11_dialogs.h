// The message boxes on Linux: plain Xlib windows.
#pragma once

#include <atomic>
#include <string>

#include "host/platform/dialogs.h"

namespace zok::platform {

// Real X11 top-level windows on a display connection of their own, opened by the thread that shows them.
// `owner` is the reporter's window (0 for none): dialogs are transient for it and kept above.
// A box that is up when `stop` becomes set closes with its cancel answer (No, or OK) within 100 ms.
class X11Dialogs : public Dialogs {
 public:
  explicit X11Dialogs(unsigned long owner = 0, const std::atomic<bool>* stop = nullptr)
      : owner_(owner), stop_(stop) {}
  void set_owner(unsigned long owner) { owner_ = owner; }
  bool ask_yes_no(const std::string& caption, const std::string& text) override;
  void tell(const std::string& caption, const std::string& text) override;

 private:
  unsigned long owner_;
  const std::atomic<bool>* stop_;
};

}  // namespace zok::platform
