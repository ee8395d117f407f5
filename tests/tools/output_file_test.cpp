// The build-time tools' run and writer: the bytes exactly as given, an existing output replaced whole, a
// failed write that leaves the old output as it was, and the command line of inputs then output.
#include "tools/output_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace zok::tools {
namespace {

namespace fs = std::filesystem;

// Runs write_output and run_tool against real files, in a folder the fixture makes for each test
// and removes afterwards. Results are checked by return value or status, by message, and by
// reading the files back with read_all. Reading is binary, so line ends compare byte for byte. A
// file that cannot be opened reads as "", the same as an empty one, and the run_tool cases use
// that to show that nothing was written.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class OutputFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Unique across build trees whose suites run at the same time.
    dir_ = fs::temp_directory_path() /
           ("zok_output_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // create_directories returns false for a folder that already exists, so a leftover one would
    // fail the assertion below.
    fs::remove_all(dir_);
    ASSERT_TRUE(fs::create_directories(dir_));
  }
  void TearDown() override {
    // With an error code, a failed removal does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(OutputFile, WritesTheBytesAsGivenAndReplacesWhatWasThere) {
  const fs::path out = dir_ / "palette.cpp";
  std::ofstream(out, std::ios::binary) << "a longer old output that must not survive in part";
  // The explicit length carries the string past the NUL; without it the literal would end after 27
  // bytes.
  const std::string bytes("line\nwith CR LF\r\nand a NUL \0 byte\n", 33);
  std::string why;
  ASSERT_TRUE(write_output(out, bytes, why)) << why;
  EXPECT_EQ(read_all(out), bytes);
  EXPECT_FALSE(fs::exists(dir_ / "palette.cpp.tmp"));
}

TEST_F(OutputFile, AFailedWriteSaysWhyAndLeavesTheOldOutput) {
  // The first case fails on opening the temporary file, which goes beside the target; the second
  // writes it, then cannot rename a file over a folder.
  struct Case {
    const char* what;
    fs::path out;
    const char* why_starts;
  } cases[] = {
      {"a missing folder", dir_ / "missing" / "font.cpp", "cannot write "},
      {"a folder in the output's place", dir_ / "taken", "cannot rename "},
  };
  fs::create_directory(dir_ / "taken");
  std::ofstream(dir_ / "taken" / "inside", std::ios::binary) << "old";
  for (const Case& c : cases) {
    std::string why;
    EXPECT_FALSE(write_output(c.out, "new", why)) << c.what;
    EXPECT_EQ(why.rfind(c.why_starts, 0), 0u) << c.what << ": " << why;
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "taken"));
  EXPECT_EQ(read_all(dir_ / "taken" / "inside"), "old");
}

TEST_F(OutputFile, ARunTakesTheInputsThenWritesTheLastArgument) {
  const std::string out = (dir_ / "font.cpp").string();
  // Named, mutable strings, because argv holds char* and the pointers must stay valid through the
  // loop.
  std::string in = "face.ttf", tool = "gen", out_arg = out, extra = "extra";
  struct Case {
    const char* what;
    std::vector<char*> argv;
    bool makes;
    int status;
    const char* given;  // the input `make` was handed, "" when it was not called
    const char* file;
  } cases[] = {
      {"too few arguments", {tool.data(), in.data()}, true, 2, "", ""},
      {"too many arguments", {tool.data(), in.data(), out_arg.data(), extra.data()}, true, 2, "", ""},
      {"make fails", {tool.data(), in.data(), out_arg.data()}, false, 1, "face.ttf", ""},
      {"written", {tool.data(), in.data(), out_arg.data()}, true, 0, "face.ttf", "made"},
  };
  // The cases share one output path, so the one that writes comes last: after it, a case expecting
  // "" would read "made".
  for (Case& c : cases) {
    std::string given;
    const int status = run_tool("gen", "<face.ttf> <out.cpp>", 1, static_cast<int>(c.argv.size()),
                                c.argv.data(), [&](char** inputs) -> std::optional<std::string> {
                                  // Recorded before the failure return, so "make fails" still
                                  // shows that the input arrived.
                                  given = inputs[0];
                                  if (!c.makes) return std::nullopt;
                                  return "made";
                                });
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_EQ(given, c.given) << c.what;
    EXPECT_EQ(read_all(out), c.file) << c.what;
  }
}

}  // namespace
}  // namespace zok::tools
