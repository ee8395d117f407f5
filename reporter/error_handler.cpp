// handle_error: the error screen, the error record and the policy at the fifth and tenth error.
#include <cstdint>

#include "reporter/recovery_script.h"

namespace zok {

namespace {

// Pairs a runner code with the text that is shown and logged for it; the text points at a string
// literal, so nothing owns or frees it.
struct Message {
  ErrorCode code;
  const char* text;
};

// The handler's own texts, one condition step each from 134 on, in this order.
constexpr Message kMessages[] = {
    {1, "NEXT without FOR"},
    {2, "Syntax error"},
    {3, "RETURN without GOSUB"},
    {4, "Out of DATA"},
    {5, "Illegal funtion call"},
    {6, "Overflow"},
    {7, "Out of memory"},
    {8, "Label not defind"},
    {9, "Subscript out of range"},
    {10, "Duplicate definition"},
    {11, "Devision by zero"},
    {12, "Illegal in direct mode"},
    {13, "Type mismatch"},
    {14, "Out of string space"},
    {16, "String formula too complex"},
    {17, "Cannot continue"},
    {18, "Function not defind"},
    {19, "No RESUME"},
    {20, "RESUME with out error"},
    {24, "Device timeout"},
    {25, "Device fault"},
    {26, "FOR with out NEXT"},
    {27, "Out of Paper"},
    {29, "WHILE without WEND"},
    {30, "WEND without WHILE"},
    {33, "Duplicate label"},
    {35, "Subprogram not defind"},
    {37, "Argument count mismatch"},
    {38, "Array not found"},
    {40, "Varible required"},
    {50, "FEILD overflow"},
    {51, "Internal error"},
    {52, "Bad filename or number"},
    {53, "File not found"},
    {54, "Bad file mode"},
    {55, "File is already open"},
    {56, "FEILD statement active"},
    {57, "Device I/O error"},
    {58, "File is already exist"},
    {59, "Bad record length"},
    {61, "Disk full"},
    {62, "Input past enf of file"},
    {63, "Bad record number"},
    {64, "File name contains illegal characters or exceeds 12 characters."},
    {67, "Over 15 files are open"},
    {68, "Device unavailable"},
    {69, "Communication buffer overflow"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {72, "Disk media error"},
    {73, "Feature unavailable"},
    {74, "Rename accross volumes"},
    {75, "Path or File error access error"},
    {76, "Path not found"},
    {258, "Invalid Handle"},
    {97, "Error"},
};
// Ties the table to the step numbers: 56 entries take steps 134 to 189, which keeps the last one
// below step 191. An entry put in the middle shifts the step number of those after it.
static_assert(std::size(kMessages) == 56);
constexpr std::int32_t kFirstMessageStep = 134;

}  // namespace

// Runs inside the check point of the failed step, with the runner already marked as handling. A
// step that fails in here therefore does not enter the handler again but brings up the runner's
// "Continue?" question.
void RecoveryScript::handle_error() {
  r_.step(124, [] {});
  // Any value above 0 makes show_status take its DEBUG branch later in the run.
  r_.step(125, [&] { v_.fault_mode = 2; });
  r_.step(126, [&] { ok(con_.clear_screen()); });
  r_.step(127, [&] { ok(con_.set_color(15)); });
  // The pixels exist only once step 109 has run. A failure at step 38, for one, gets here without
  // them, and code 9 is raised instead of reading an empty optional.
  r_.step(128, [&] {
    if (!v_.logo_pixels) return void(ok(code::kSubscriptOutOfRange));
    ok(con_.draw_image(192, 23, *v_.logo_pixels, con_.nearest_color(255, 255, 255)));
  });
  r_.step(131, [&] { h_.error_count = h_.error_count + 1; });
  r_.step(132, [&] { ok(con_.move_cursor(20, 1)); });
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(std::size(kMessages)); ++i) {
    const Message& m = kMessages[i];
    // The codes are distinct, so at most one entry sets the text. Code 53 is at index 33 and
    // matches at step 167.
    r_.test(
        kFirstMessageStep + i, [&] { return r_.error_code() == m.code; }, [&] { h_.error_text = m.text; });
  }
  r_.step(191, [&] { ok(con_.print_line(" UhOH!")); });
  r_.step(192, [&] { ok(con_.end_line()); });
  r_.step(193, [&] { ok(con_.print_line(" Z.O.K seems to have dicoverd a problem ...")); });
  r_.step(194, [&] { ok(con_.end_line()); });
  r_.step(195, [&] {
    if (!ok(con_.print_text(" ")) || !ok(con_.print_text(h_.error_text)) ||
        !ok(con_.print_text(" on line")) || !ok(con_.print_text(signed_text(r_.error_step()) + " ")) ||
        !ok(con_.print_text("of this program at ")))
      return;
    const auto time = time_text(clock_);
    ok(time.code) && ok(con_.print_text(time.value)) && ok(con_.end_line());
  });
  r_.step(196, [&] { ok(con_.end_line()); });
  // If the failing step left the slot open, as a refused write at step 41 does, this raises 55. On
  // "yes" the record goes to the slot already open, and step 199 closes it.
  r_.step(197, [&] { ok(log_.open_slot(v_.log_path)); });
  r_.step(198, [&] {
    ok(log_.write_error_line(r_.error_code(), r_.error_step(), h_.error_count, h_.error_text));
  });
  r_.step(199, [&] { log_.close_slot(); });
  r_.step(200, [&] { ok(con_.end_line()); });
  r_.step(201, [&] {
    ok(con_.print_line(" But the good news is the Z.O.K have logged the fault and attemp to limp on ..."));
  });
  r_.step(202, [&] { ok(con_.end_line()); });
  r_.step(203, [&] {
    ok(con_.print_text(" Total amount of errors")) &&
        ok(con_.print_text(single_text(h_.error_count) + " ")) && ok(con_.end_line());
  });
  // The tenth error is the last: end_run throws RunEnded through the handler and the failed step,
  // so step 215 is not reached. The count belongs to this process and starts at 0 in the next one.
  r_.test(
      204, [&] { return h_.error_count == 10; },
      [&] {
        r_.step(205, [&] { launcher_.start_detached("zokcrash.exe"); });
        r_.step(206, [&] { ok(con_.clear_screen()); });
        r_.step(206, [&] { r_.end_run(); });
      });
  // Only the fifth error offers to quit; the other counts that get here, 1 to 4 and 6 to 9, just
  // wait for a line of input.
  r_.test(
      208, [&] { return h_.error_count == 5; },
      [&] {
        r_.step(209, [&] { ok(con_.print_line(" So far we have had 5 errors.")); });
        r_.step(210, [&] { h_.quit_answer = value(con_.read_line(" Do you want to quit (Y/N)? ")); });
        // Only a lone letter counts, in either case: "y" quits, while "yes" becomes "YES" and goes
        // on.
        r_.test(
            211,
            [&] {
              Text upper = h_.quit_answer;
              for (char& c : upper)
                if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
              return upper == "Y";
            },
            [&] {
              r_.step(211, [&] { ok(con_.clear_screen()); });
              r_.step(211, [&] { r_.end_run(); });
            });
      },
      [&] {
        r_.step(213,
                [&] { h_.resume_answer = value(con_.read_line(" Press ENTER to attemp to resume ... ")); });
      });
  // Clears the error code, so it must follow the lookups and the log record that use it. Returning
  // from here lets the script go on with the step after the failed one.
  r_.step(215, [&] { r_.resume_next(); });
}

}  // namespace zok
