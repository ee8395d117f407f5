// Message boxes: the unhandled failure dialog (Yes/No) and the fatal failure box (OK).
#pragma once

#include <string>

namespace zok::platform {

// A box that is up when the run's stop request is set (a close of the window, Break, SIGTERM) closes with
// its cancel answer, No or OK, so that the run ends as it does at a prompt.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Shows caption and text (lines separated by '\n') with Yes and No; true for Yes. Blocks the caller.
  virtual bool ask_yes_no(const std::string& caption, const std::string& text) = 0;
  // Shows caption and text with a single OK button and returns when it is answered.
  virtual void tell(const std::string& caption, const std::string& text) = 0;
};

}  // namespace zok::platform
