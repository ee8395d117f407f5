// Message boxes: the unhandled failure dialog (Yes/No) and the fatal failure box (OK).
#pragma once

#include <string>

namespace zok::platform {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Shows caption and text (lines separated by '\n') with Yes and No; true for Yes. Blocks the caller.
  virtual bool ask_yes_no(const std::string& caption, const std::string& text) = 0;
  // Shows caption and text with a single OK button and returns when it is answered.
  virtual void tell(const std::string& caption, const std::string& text) = 0;
};

}  // namespace zok::platform
