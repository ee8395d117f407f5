// The named values of the recovery script and of its error handler, with their initial values. They live
// for the whole run and are how the routines talk to each other.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "host/console/console_window.h"
#include "host/status.h"

namespace zok {

struct ScriptValues {
  float fault_mode = 0;  // 0, or 2 from the first handled error on
  Text title_text;
  Text credit_text;
  Text system_root;
  Text font_path;
  Text font_options;
  std::int32_t font_handle = 0;
  Text log_path;
  std::array<Text, 5> notice_text;
  std::array<std::int16_t, 2> notice_column{};
  Text notice_answer;
  std::int32_t logo_image = 0;
  std::int32_t logo_width = 0;
  std::int32_t logo_height = 0;
  std::optional<PixelBuffer> logo_pixels;  // created once, by step 109
};

struct HandlerValues {
  float error_count = 0;
  Text error_text;  // never cleared: an unlisted code keeps the previous text
  Text quit_answer;
  Text resume_answer;
};

}  // namespace zok
