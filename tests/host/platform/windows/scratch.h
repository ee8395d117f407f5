// A fresh scratch folder for a Windows platform test, removed with everything in it at the end.
#pragma once

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zok::test {

class ScratchDir {
 public:
  ScratchDir() {
    char base[MAX_PATH];
    GetTempPathA(sizeof base, base);
    // CreateDirectoryA fails on a name already taken, so the loop moves on: process 12 tries
    // zokW-12000, then zokW-12001.
    for (unsigned n = GetCurrentProcessId() * 1000u;; ++n) {
      path_ = std::string(base) + "zokW-" + std::to_string(n);
      if (CreateDirectoryA(path_.c_str(), nullptr)) break;
    }
  }
  ~ScratchDir() {
    // With an error code, remove_all reports a file it cannot delete here instead of throwing out
    // of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy's destructor would remove the folder while the original still uses it.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

inline std::string read_all(const std::string& path) {
  // Binary mode keeps "\r\n" as two bytes, which the tests compare.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_all(const std::string& path, const std::string& bytes) {
  // The temporary stream closes at the end of this statement, so the file can be read on return.
  std::ofstream(path, std::ios::binary) << bytes;
}

inline bool exists(const std::string& path) {
  // Folders count as well as files.
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace zok::test
