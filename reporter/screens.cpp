// The notice and status screens, and the logo they share with the error screen.
#include <new>

#include "reporter/recovery_script.h"

namespace zok {

// Builds the screen and keeps the logo as pixels in the script values, so that the error screen
// can draw it again without the file. It must run after log_boot and before show_notice, which
// prints below the logo on this screen.
void RecoveryScript::draw_logo() {
  r_.step(103, [] {});
  r_.step(104, [&] { ok(con_.new_screen(640, 480, 256)); });
  r_.step(105, [&] { ok(con_.center_window()); });
  // A failed load stores 0 as the image, and if the run goes on, the steps below still execute
  // with that value.
  r_.step(106, [&] { v_.logo_image = value(con_.load_image("zok256b.bmp")); });
  r_.step(107, [&] { ok(con_.set_icon(v_.logo_image)); });
  r_.step(108, [&] { v_.logo_width = value(con_.image_width(v_.logo_image)); });
  r_.step(108, [&] { v_.logo_height = value(con_.image_height(v_.logo_image)); });
  // A second run of this routine raises 10 here and keeps the existing buffer. The size is one
  // element more than the pixel count: a 256 by 64 logo needs 16385.
  r_.step(109, [&] {
    if (v_.logo_pixels) {
      ok(code::kDuplicateDefinition);
      return;
    }
    const auto elements =
        static_cast<std::size_t>(v_.logo_width) * static_cast<std::size_t>(v_.logo_height) + 1;
    // Translated so that the fatal box shows the number for arrays; a plain bad_alloc would be
    // reported by the runner under the number for texts.
    try {
      v_.logo_pixels.emplace(elements, 0);
    } catch (const std::bad_alloc&) {
      throw OutOfMemory{oom::kArray};
    }
  });
  r_.step(110, [&] { ok(con_.set_source(v_.logo_image)); });
  // Reads from the image chosen at step 110. The corners are inclusive, hence the - 1: a width of
  // 256 covers columns 0 to 255.
  r_.step(111, [&] {
    if (!v_.logo_pixels) return void(ok(code::kSubscriptOutOfRange));
    ok(con_.capture_image(0, 0, v_.logo_width - 1, v_.logo_height - 1, *v_.logo_pixels));
  });
  r_.step(112, [&] { ok(con_.set_target(0)); });
  r_.step(113, [&] { ok(con_.copy_palette(v_.logo_image)); });
  // Comes after the palette copy of step 113, because the color nearest to white is looked up at
  // the moment of drawing.
  r_.step(114, [&] {
    if (!v_.logo_pixels) return void(ok(code::kSubscriptOutOfRange));
    ok(con_.draw_image(192, 23, *v_.logo_pixels, con_.nearest_color(255, 255, 255)));
  });
  r_.ret(116);
}

// Only the first two lines are centered: the title's 34 characters give column 23 and the default
// credit's 49 give 15.5, rounded to 16. The others start at column 2.
void RecoveryScript::show_notice() {
  r_.step(78, [] {});
  r_.step(81, [&] { v_.notice_text[0] = v_.title_text; });
  r_.step(82, [&] { v_.notice_text[1] = v_.credit_text; });
  r_.step(83, [&] {
    v_.notice_text[2] = "Z.O.K resently crashed ans was unable to continue any functional operation";
  });
  r_.step(84, [&] {
    v_.notice_text[3] = "This is program will open the crash log and attempt to restart Z.O.K once the";
  });
  r_.step(85, [&] { v_.notice_text[4] = "log file is closed"; });
  r_.step(86, [&] { v_.notice_column[0] = value(centering_column(v_.notice_text[0].size())); });
  r_.step(87, [&] { v_.notice_column[1] = value(centering_column(v_.notice_text[1].size())); });
  r_.step(92, [&] { ok(con_.move_cursor(19, v_.notice_column[0])); });
  r_.step(92, [&] { ok(con_.print_line(v_.notice_text[0])); });
  r_.step(93, [&] { ok(con_.move_cursor(20, v_.notice_column[1])); });
  r_.step(93, [&] { ok(con_.print_line(v_.notice_text[1])); });
  r_.step(94, [&] { ok(con_.move_cursor(23, 2)); });
  r_.step(94, [&] { ok(con_.print_line(v_.notice_text[2])); });
  r_.step(95, [&] { ok(con_.move_cursor(25, 2)); });
  r_.step(95, [&] { ok(con_.print_line(v_.notice_text[3])); });
  r_.step(96, [&] { ok(con_.move_cursor(26, 2)); });
  r_.step(96, [&] { ok(con_.print_line(v_.notice_text[4])); });
  r_.step(97, [&] { ok(con_.move_cursor(27, 25)); });
  r_.step(98, [&] { ok(con_.print_text("Press [ENTER] to continue ... ")); });
  r_.step(99, [&] { ok(con_.set_color(11)); });
  // The answer does not steer the script; it is kept for the debug record that log_debug writes.
  r_.step(100, [&] { v_.notice_answer = value(con_.read_line("")); });
  r_.ret(101);
}

void RecoveryScript::show_status() {
  r_.step(47, [] {});
  r_.step(48, [&] { ok(con_.clear_screen()); });
  // Holds once an error has been handled, since handle_error sets the mode to 2. A run without
  // errors writes no debug record.
  r_.test(
      54, [&] { return v_.fault_mode > 0; },
      [&] {
        r_.step(55, [&] { ok(con_.set_color(10)); });
        r_.step(56, [&] { ok(con_.move_cursor(30, 70)); });
        r_.step(57, [&] { ok(con_.print_line("DEBUG")); });
        r_.call(58, [&] { log_debug(); });
      });
  r_.call(60, [&] { draw_header(); });
  r_.ret(61);
}

void RecoveryScript::log_debug() {
  r_.step(118, [] {});
  r_.step(119, [&] { ok(log_.open_slot(v_.log_path)); });
  r_.step(120, [&] { ok(log_.write_debug_line(v_.notice_answer)); });
  // The slot must be closed again here, or the next open, such as the one in handle_error, would
  // raise 55.
  r_.step(121, [&] { log_.close_slot(); });
  r_.ret(122);
}

void RecoveryScript::draw_header() {
  r_.step(63, [] {});
  r_.step(64, [&] { ok(con_.set_color(9)); });
  r_.step(66, [&] { ok(con_.move_cursor(5, 1)); });
  r_.step(66, [&] { ok(con_.print_line(Text(80, '\xDF'))); });
  r_.step(67, [&] { ok(con_.move_cursor(26, 1)); });
  r_.step(67, [&] { ok(con_.print_line(Text(80, '\xDC'))); });
  r_.step(69, [&] { ok(con_.set_color(15)); });
  r_.step(70, [&] { ok(con_.move_cursor(2, 1)); });
  r_.step(70, [&] { ok(con_.print_line(v_.title_text)); });
  r_.step(71, [&] { ok(con_.move_cursor(3, 1)); });
  r_.step(71, [&] { ok(con_.print_line(v_.credit_text)); });
  r_.step(73, [&] { ok(con_.move_cursor(2, 60)); });
  // The clock is read only after the label is out. If it cannot be read, code 5 is raised and
  // "Date: " stays without a value or a line end.
  r_.step(73, [&] {
    if (!ok(con_.print_text("Date: "))) return;
    const auto date = date_text(clock_);
    ok(date.code) && ok(con_.print_text(date.value)) && ok(con_.end_line());
  });
  r_.step(74, [&] { ok(con_.move_cursor(3, 60)); });
  r_.step(74, [&] {
    if (!ok(con_.print_text("Time: "))) return;
    const auto time = time_text(clock_);
    ok(time.code) && ok(con_.print_text(time.value)) && ok(con_.end_line());
  });
  // Leaves the cursor below the upper bar, where run prints its progress lines from step 18 on.
  r_.step(75, [&] { ok(con_.move_cursor(7, 1)); });
  r_.ret(76);
}

}  // namespace zok
