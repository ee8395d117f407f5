// What the build-time tools share: their command line (the inputs, then the output's path) and how they
// write what they make, the whole output to a file beside the target, then renamed over it, so that an
// interrupted build never leaves a half-written source or picture for the next one to take as done.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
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

// The whole of a tool's main: `inputs` arguments, then the output's path. `make` turns the inputs into the
// output's bytes, or prints why it cannot and gives nothing. 0 when the output is written, 2 for a wrong
// command line, 1 for any other failure.
inline int run_tool(const char* name, const char* usage, int inputs, int argc, char** argv,
                    const std::function<std::optional<std::string>(char** inputs)>& make) {
  if (argc != inputs + 2) {
    std::fprintf(stderr, "usage: %s %s\n", name, usage);
    return 2;
  }
  const std::optional<std::string> bytes = make(argv + 1);
  if (!bytes) return 1;
  if (std::string why; !write_output(argv[argc - 1], *bytes, why)) {
    std::fprintf(stderr, "%s: %s\n", name, why.c_str());
    return 1;
  }
  return 0;
}

}  // namespace zok::tools
