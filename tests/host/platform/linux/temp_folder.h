// A temp folder for a Linux test, removed with everything in it at the end.
#pragma once

#include <cstdlib>
#include <string>

namespace zok::platform::test_support {

class TempFolder {
 public:
  TempFolder() {
    std::string templ = "/tmp/zok_test_XXXXXX";
    if (mkdtemp(templ.data()) != nullptr) path_ = templ;
  }
  ~TempFolder() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // "" when no folder could be made.
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace zok::platform::test_support
