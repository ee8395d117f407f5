// How the build-time tools write what they make: the whole output to a file beside the target, then
// renamed over it, so that an interrupted build never leaves a half-written source or picture for the next
// one to take as done.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace zok::tools {

// Writes `bytes` as they are (no line-end translation) to `out`. On failure, `why` says what could not be
// done and `out` is as it was.
inline bool write_output(const std::filesystem::path& out, std::string_view bytes, std::string& why) {
  const std::filesystem::path tmp = out.string() + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f || !f.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !f.flush()) {
      why = "cannot write " + tmp.string();
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, out, ec);
  if (ec) {
    why = "cannot rename " + tmp.string() + " to " + out.string() + ": " + ec.message();
    return false;
  }
  return true;
}

}  // namespace zok::tools
