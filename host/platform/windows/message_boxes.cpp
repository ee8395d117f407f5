#include "host/platform/windows/message_boxes.h"

#include <windows.h>

namespace zok::platform {

bool WindowsMessageBoxes::ask_yes_no(const std::string& caption, const std::string& text) {
  return MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_YESNO | MB_SYSTEMMODAL) == IDYES;
}

void WindowsMessageBoxes::tell(const std::string& caption, const std::string& text) {
  MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_SYSTEMMODAL);
}

}  // namespace zok::platform
