// A window host that does nothing: for tests and fuzz targets of the console window that look at its
// screen alone, not at what it asks of the window thread.
#pragma once

#include <cstdint>
#include <vector>

#include "host/console/console_window.h"

namespace zok {

class NullWindowHost : public WindowHost {
 public:
  void set_caption(const Text&) override {}
  void set_icon(const std::vector<std::uint8_t>&, const Palette&) override {}
  void center() override {}
};

}  // namespace zok
