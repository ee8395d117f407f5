/*
 * Runs the recovery from start to end: it arms the error trap, sets up the font, logs the boot,
 * shows the screens, waits for the log viewer and then launches the desktop again. Each action is
 * a numbered step of the runner, which checks for stops and failures between them. The routines
 * take no arguments and pass their results on through the shared script values.
 */
#include "reporter/recovery_script.h"

#include <cmath>
#include <cstdlib>

namespace zok {

Environment process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
  };
}

RecoveryScript::RecoveryScript(ScriptServices s)
    : r_(s.runner),
      con_(s.console),
      log_(s.log),
      launcher_(s.launcher),
      clock_(s.clock),
      env_(std::move(s.environment)),
      freeze_window_(std::move(s.freeze_window)) {
  // The handler captures this object, so the script must stay at its address for as long as the
  // runner executes steps.
  r_.set_handler([this] { handle_error(); });
}

void RecoveryScript::run() {
  r_.step(2, [&] { v_.fault_mode = 0; });
  r_.step(5, [&] { v_.title_text = " Z.O.K Crash Reporter Version 1.00"; });
  r_.step(6, [&] { v_.credit_text = kCreditText; });
  // Failures before this step go to the "Continue?" question; later ones go to handle_error.
  r_.step(7, [&] { r_.arm_trap(); });
  r_.call(8, [&] { setup_font(); });
  r_.call(9, [&] { log_boot(); });
  r_.call(10, [&] { draw_logo(); });
  r_.call(12, [&] { show_notice(); });
  r_.call(16, [&] { show_status(); });
  r_.step(18, [&] { ok(con_.print_line(" Opening crash log ...")); });
  r_.step(19, [&] {
    freeze_window_(true);
    launcher_.open_and_wait(v_.log_path);
    freeze_window_(false);
  });
  r_.step(20, [&] { ok(con_.end_line()); });
  r_.step(22, [&] { ok(con_.print_line(" Restarting Z.O.K ...")); });
  r_.step(23, [&] { launcher_.start_detached("zok.exe"); });
  r_.step(24, [&] { ok(con_.clear_screen()); });
  r_.step(25, [&] { r_.end_run(); });
}

void RecoveryScript::setup_font() {
  r_.step(28, [] {});
  r_.step(29, [&] { v_.system_root = env_("SYSTEMROOT").value_or(""); });
  r_.step(30, [&] { v_.font_path = v_.system_root + "\\Fonts\\cour.ttf"; });
  r_.step(31, [&] { v_.font_options = "monospace"; });
  r_.step(32, [&] { v_.font_handle = con_.load_font(v_.font_path, 15, v_.font_options); });
  r_.step(33, [&] { ok(con_.use_font(v_.font_handle)); });
  r_.step(34, [&] { ok(con_.set_title(v_.title_text + " -- " + v_.credit_text)); });
  r_.ret(35);
}

void RecoveryScript::log_boot() {
  r_.step(37, [] {});
  r_.step(38, [&] { ok(con_.clear_screen()); });
  r_.step(39, [&] { v_.log_path = "\\zoklog.txt"; });
  r_.step(40, [&] { ok(log_.open_slot(v_.log_path)); });
  r_.step(41, [&] { ok(log_.write_empty_line()); });
  r_.step(42, [&] { ok(log_.write_boot_line()); });
  r_.step(43, [&] { ok(log_.write_empty_line()); });
  r_.step(44, [&] { log_.close_slot(); });
  r_.ret(45);
}

// A text of 47 characters gives 40 - 23.5 = 16.5, which becomes column 16; one of 10 gives 35.
Result<std::int16_t> centering_column(std::size_t n) {
  // nearbyint rounds an exact half to the even neighbour in the default rounding mode.
  const double column = std::nearbyint(40.0 - static_cast<double>(n) / 2.0);
  // Only the lower bound needs a test, since the column is at most 40. The first length refused is
  // 65618, which gives -32769.
  if (column < -32768.0) return {0, 6};  // Overflow: the column does not fit its 16 bits
  return {static_cast<std::int16_t>(column)};
}

}  // namespace zok
