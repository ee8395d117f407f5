// Fakes for the reporter's services and a harness that wires the real script, runner, console window and
// crash log to them, plus a typist thread that answers the script's prompts the way a user would.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/console/console_window.h"
#include "host/console/keys.h"
#include "host/launcher/process_launcher.h"
#include "host/platform/clock.h"
#include "host/platform/dialogs.h"
#include "host/platform/files.h"
#include "reporter/crash_log.h"
#include "reporter/recovery_script.h"
#include "reporter/step_runner.h"

namespace zok::test {

class FakeWindowHost : public WindowHost {
 public:
  void set_caption(const Text& caption) override { captions.push_back(caption); }
  void set_icon(const std::vector<std::uint8_t>& pixels32, const Palette&) override {
    icons.push_back(pixels32);
  }
  void center() override { ++centered; }

  std::vector<Text> captions;
  std::vector<std::vector<std::uint8_t>> icons;
  int centered = 0;
};

// Files kept in memory by the text they were opened with. Opens and writes can be made to fail.
class MemoryFileSystem : public platform::FileSystem {
 public:
  Result<int> open_append(std::string_view text) override {
    opens.emplace_back(text);
    if (fail_open != 0) return {-1, fail_open};
    // An empty name is refused, as both platforms refuse it: path not found.
    if (text.empty()) return {-1, code::kPathNotFound};
    const int handle = next_handle_++;
    open_[handle] = std::string(text);
    files[std::string(text)];  // created when missing, never truncated
    return {handle, 0};
  }
  ErrorCode write(int handle, std::string_view bytes) override {
    const auto it = open_.find(handle);
    if (it == open_.end()) return code::kPathFileAccessError;
    if (fail_write != 0 && ++write_count == fail_write_at) return fail_write;
    files[it->second] += bytes;
    return 0;
  }
  void close(int handle) override {
    closes.push_back(handle);
    open_.erase(handle);
  }
  bool any_open() const { return !open_.empty(); }
  std::string content(const std::string& name) const {
    const auto it = files.find(name);
    return it == files.end() ? std::string() : it->second;
  }

  std::map<std::string, std::string> files;
  std::vector<std::string> opens;
  std::vector<int> closes;
  ErrorCode fail_open = 0;
  ErrorCode fail_write = 0;  // the code of the one write numbered `fail_write_at` (from 1)
  int fail_write_at = 1;
  int write_count = 0;

 private:
  std::map<int, std::string> open_;
  int next_handle_ = 3;
};

// 19 December 2024, 12:34:56, or nothing when `broken`.
class FixedClock : public platform::Clock {
 public:
  std::optional<std::tm> local_now() override {
    ++reads;
    if (broken) return std::nullopt;
    return now;
  }
  static std::tm at(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
  }

  std::tm now = at(2024, 12, 19, 12, 34, 56);
  bool broken = false;
  int reads = 0;
};

class RecordingLauncher : public ProcessLauncher {
 public:
  struct Call {
    std::string kind;
    Text text;
    bool operator==(const Call&) const = default;
  };
  void open_and_wait(const Text& text) override {
    calls.push_back({"open_and_wait", text});
    if (on_open) on_open();
  }
  void start_detached(const Text& text) override {
    calls.push_back({"start_detached", text});
    if (on_start) on_start();
  }

  std::vector<Call> calls;
  std::function<void()> on_open;   // runs while the "viewer" is open
  std::function<void()> on_start;  // runs when a program is started
};

// Records every box; Yes/No boxes take their answers from `answers`, then `default_answer`.
class ScriptedDialogs : public platform::Dialogs {
 public:
  struct Shown {
    std::string caption;
    std::string text;
    bool yes_no;
  };
  bool ask_yes_no(const std::string& caption, const std::string& text) override {
    std::lock_guard lock(mutex_);
    shown.push_back({caption, text, true});
    if (answers.empty()) return default_answer;
    const bool a = answers.front();
    answers.pop_front();
    return a;
  }
  void tell(const std::string& caption, const std::string& text) override {
    std::lock_guard lock(mutex_);
    shown.push_back({caption, text, false});
  }

  std::vector<Shown> shown;
  std::deque<bool> answers;
  bool default_answer = true;

 private:
  std::mutex mutex_;
};

// The text of a row of the screen model; cells never written read as spaces.
inline std::string row_text(const Screen& s, int row) {
  std::string out;
  for (int c = 1; c <= s.cols(); ++c) {
    const Cell& cell = s.cell(row, c);
    out.push_back(cell.written ? static_cast<char>(cell.ch) : ' ');
  }
  return out;
}
inline std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}
// The foreground colours of the written cells of a row's stretch, for checking one colour throughout.
inline bool row_colour_is(const Screen& s, int row, int col, std::size_t length, std::uint8_t colour) {
  for (std::size_t i = 0; i < length; ++i) {
    const Cell& cell = s.cell(row, col + static_cast<int>(i));
    if (!cell.written || cell.fg != colour) return false;
  }
  return true;
}
inline bool screen_is_blank(const Screen& s) {
  for (std::uint8_t p : s.pixels())
    if (p != 0) return false;
  return true;
}

// A 24-bit uncompressed BMP, bottom row first; `colour` gives the RGB of each pixel.
inline void write_bmp(const std::filesystem::path& path, int width, int height,
                      const std::function<std::uint32_t(int x, int y)>& colour) {
  const int row_bytes = (width * 3 + 3) / 4 * 4;
  const std::uint32_t data_size = static_cast<std::uint32_t>(row_bytes) * height;
  std::string out;
  auto u16 = [&](std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  out += "BM";
  u32(54 + data_size);
  u32(0);
  u32(54);
  u32(40);
  u32(static_cast<std::uint32_t>(width));
  u32(static_cast<std::uint32_t>(height));
  u16(1);
  u16(24);
  u32(0);
  u32(data_size);
  u32(2835);
  u32(2835);
  u32(0);
  u32(0);
  for (int y = height - 1; y >= 0; --y) {
    std::string row;
    for (int x = 0; x < width; ++x) {
      const std::uint32_t rgb = colour(x, y);
      row.push_back(static_cast<char>(rgb & 0xFF));
      row.push_back(static_cast<char>((rgb >> 8) & 0xFF));
      row.push_back(static_cast<char>((rgb >> 16) & 0xFF));
    }
    row.resize(static_cast<std::size_t>(row_bytes), '\0');
    out += row;
  }
  std::ofstream(path, std::ios::binary) << out;
}

// A fresh temporary folder that is the working directory while the object lives.
class TempWorkDir {
 public:
  TempWorkDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "zokF-XXXXXX").string();
    dir_ = mkdtemp(templ.data());
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  ~TempWorkDir() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
    std::filesystem::remove_all(dir_, ec);
  }
  TempWorkDir(const TempWorkDir&) = delete;
  TempWorkDir& operator=(const TempWorkDir&) = delete;
  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path old_;
};

// An error record of the crash log: the code handled and the step that failed.
struct Record {
  ErrorCode code;
  std::int32_t step;
  bool operator==(const Record&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Record& r) {
  return os << r.step << ":" << r.code;
}

// The records of every error line in the log, in order.
inline std::vector<Record> error_records(const std::string& log) {
  static const std::regex line(R"(\d\d:\d\d:\d\d\|PRG_ERR-# (\d+) @L# (-?\d+) \| \d+ \| [^\r]*\r\n)");
  std::vector<Record> out;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
    out.push_back({static_cast<ErrorCode>(std::stoul((*it)[1])), std::stoi((*it)[2])});
  return out;
}

inline const char* kMonoFont = "/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf";

// A SYSTEMROOT folder whose Fonts\cour.ttf is a fixed-width face.
inline std::filesystem::path make_system_root(const std::filesystem::path& under) {
  const auto root = under / "windows";
  std::filesystem::create_directories(root / "Fonts");
  std::error_code linked;
  std::filesystem::create_symlink(kMonoFont, root / "Fonts" / "cour.ttf", linked);
  // Wine makes no symbolic links: a copy does as well.
  if (linked) std::filesystem::copy_file(kMonoFont, root / "Fonts" / "cour.ttf");
  return root;
}

inline std::filesystem::path real_logo() {
  return std::filesystem::path(ZOK_BINARY_DIR) / "zok256b.bmp";
}

// The real script, runner, console window and crash log on fakes of everything outside them.
struct Harness {
  SharedScreen shared;
  FakeWindowHost host;
  KeyQueue keys;
  RequestFlags flags;
  ConsoleWindow console{shared, host, keys, flags};
  MemoryFileSystem files;
  FixedClock clock;
  CrashLog log{files, clock};
  RecordingLauncher launcher;
  ScriptedDialogs dialogs;
  std::vector<std::pair<std::string, std::string>> fatal;
  StepRunner runner{flags, dialogs, [this](const std::string& caption, const std::string& text) {
                      fatal.emplace_back(caption, text);
                    }};
  std::map<std::string, std::string> env;
  RecoveryScript script{
      {runner, console, log, launcher, clock, [this](const char* name) -> std::optional<std::string> {
         const auto it = env.find(name);
         if (it == env.end()) return std::nullopt;
         return it->second;
       }}};

  ScriptValues& v() { return script.values(); }
  HandlerValues& h() { return script.handler_values(); }

  // Runs the whole script; true when it ended through end_run.
  bool run() {
    try {
      script.run();
    } catch (const RunEnded&) {
      return true;
    }
    return false;
  }
  // Runs `body` as a routine called from a step, so that its return step has a call to go back to.
  bool call(std::int32_t n, const std::function<void()>& body) {
    try {
      runner.call(n, body);
    } catch (const RunEnded&) {
      return true;
    }
    return false;
  }
  Screen screen() {
    std::lock_guard lock(shared.mutex);
    return shared.screen;
  }
  std::string log_text() const { return files.content("\\zoklog.txt"); }
  std::vector<std::string> dialog_captions() const {
    std::vector<std::string> out;
    for (const auto& d : dialogs.shown) out.push_back(d.caption);
    return out;
  }
};

inline const std::string kNoticePrompt = "Press [ENTER] to continue ... ";
inline const std::string kResumePrompt = " Press ENTER to attemp to resume ... ";
inline const std::string kQuitPrompt = " Do you want to quit (Y/N)? ";

// Watches the screen from another thread. When the screen has settled with the cursor right after one of
// the script's prompts, it records the prompt with a copy of the screen and types the answer and ENTER;
// the screen must change before it answers again, so that one prompt gets one answer. No prompt for
// `patience` makes it request a stop, so that a test fails instead of hanging.
class Typist {
 public:
  struct Seen {
    std::string prompt;
    Screen screen;
  };
  // What to type at a prompt, or nothing to close the window there instead.
  using Answer =
      std::function<std::optional<std::string>(const std::string& prompt, int count_of_that_prompt)>;

  explicit Typist(Harness& h, Answer answer = nullptr,
                  std::chrono::milliseconds patience = std::chrono::milliseconds(20000))
      : h_(h), answer_(std::move(answer)), patience_(patience) {
    thread_ = std::thread([this] { watch(); });
  }
  ~Typist() { stop(); }
  Typist(const Typist&) = delete;
  Typist& operator=(const Typist&) = delete;

  void stop() {
    done_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  // The prompts answered so far, in order.
  std::vector<std::string> prompts() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& s : seen_) out.push_back(s.prompt);
    return out;
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  bool gave_up() const { return gave_up_.load(); }

 private:
  // As the window thread asks for a stop (a closed window): the flag, then a wake of the waiting prompt.
  void request_stop() {
    h_.flags.stop_requested.store(true);
    h_.keys.wake();
  }
  void watch() {
    using Clock = std::chrono::steady_clock;
    auto last_progress = Clock::now();
    auto stable_since = Clock::now();
    std::uint64_t seen_version = 0;
    std::uint64_t answered_version = 0;
    std::map<std::string, int> counts;
    while (!done_.load()) {
      std::optional<Seen> found;
      {
        std::lock_guard lock(h_.shared.mutex);
        const Screen& s = h_.shared.screen;
        if (h_.shared.version != seen_version) {
          seen_version = h_.shared.version;
          stable_since = Clock::now();
        } else if (seen_version != answered_version && Clock::now() - stable_since > kSettle) {
          // The screen has not changed for a while with the cursor after a prompt: the script waits.
          const std::string before = row_text(s, s.row()).substr(0, static_cast<std::size_t>(s.col() - 1));
          for (const std::string* p : {&kNoticePrompt, &kResumePrompt, &kQuitPrompt}) {
            if (before.size() >= p->size() && before.compare(before.size() - p->size(), p->size(), *p) == 0)
              found = Seen{*p, s};
          }
          if (found) answered_version = seen_version;
        }
      }
      if (found) {
        const std::string prompt = found->prompt;
        const int n = ++counts[prompt];
        {
          std::lock_guard lock(mutex_);
          seen_.push_back(std::move(*found));
        }
        const std::optional<std::string> typed = answer_ ? answer_(prompt, n) : std::string();
        if (!typed) {
          request_stop();
        } else {
          for (unsigned char c : *typed) h_.keys.push(Key::make_char(c));
          h_.keys.push(Key::make_enter());
        }
        last_progress = Clock::now();
      } else if (Clock::now() - last_progress > patience_) {
        gave_up_.store(true);
        request_stop();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  static constexpr std::chrono::milliseconds kSettle{15};

  Harness& h_;
  Answer answer_;
  std::chrono::milliseconds patience_;
  std::mutex mutex_;
  std::vector<Seen> seen_;
  std::atomic<bool> done_{false};
  std::atomic<bool> gave_up_{false};
  std::thread thread_;
};

}  // namespace zok::test
