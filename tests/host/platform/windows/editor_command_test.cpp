// The command built from a type's association strings: field codes, quoting, the table's waiting forms,
// and the handlers that have no program to start. Each command is read back with CommandLineToArgvW, as
// the editor reads it.
#include "host/platform/windows/editor_command.h"

#include <gtest/gtest.h>
#include <windows.h>
// CommandLineToArgvW; shellapi.h needs windows.h first.
#include <shellapi.h>

#include <set>
#include <string>
#include <vector>

namespace zok::platform {
namespace {

// CommandLineToArgvW returns one block that holds both the pointers and the strings, so the
// strings are copied into the vector before the single LocalFree releases it. Given an empty line
// it returns the path of the running program, so an empty command can't be checked through this
// helper.
std::vector<std::wstring> argv_of(const std::wstring& line) {
  int n = 0;
  LPWSTR* args = CommandLineToArgvW(line.c_str(), &n);
  std::vector<std::wstring> out(args, args + n);
  LocalFree(args);
  return out;
}

// On success the returned length leaves out the terminating null, so it is the string's exact
// length. Reading the live variable keeps the expected paths right on a machine whose Windows
// folder isn't C:\Windows.
std::wstring system_root() {
  wchar_t root[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"SystemRoot", root, MAX_PATH);
  return std::wstring(root, n);
}

const std::wstring kLog = L"M:\\zoklog.txt";
const std::wstring kCode = L"C:\\Users\\u\\AppData\\Local\\Programs\\Microsoft VS Code\\Code.exe";
// Lies below the folder of kCode; the VS Code rows expect it as the first argument after the
// program.
const std::wstring kCli =
    L"C:\\Users\\u\\AppData\\Local\\Programs\\Microsoft VS Code\\resources\\app\\out\\cli.js";
const std::wstring kSublime = L"C:\\Program Files\\Sublime Text\\sublime_text.exe";
const std::wstring kSubl = L"C:\\Program Files\\Sublime Text\\subl.exe";
const std::wstring kNpp = L"C:\\Program Files\\Notepad++\\notepad++.exe";
// Letters no Western ANSI code page has.
const std::wstring kWideEditor =
    L"C:\\Program Files\\\u00c9diteur \u0417\u041e\u041a \u65e5\u672c\\editor.exe";

// Rows are filled by position, so the order of the fields matters: a row that sets waiting_form
// must also spell out environment and no_window. Rows that stop after application expect the
// defaults.
struct Case {
  const char* what;
  Association association;
  std::wstring document;
  std::vector<std::wstring> argv;  // as the program reads its command line
  // Equals argv[0] in each row, but not always the association's executable: the Sublime Text row
  // goes in with sublime_text.exe and expects subl.exe.
  std::wstring application;
  // NAME=value entries. ELECTRON_RUN_AS_NODE=1 makes Code.exe behave as plain Node, which then
  // runs cli.js as its script.
  std::vector<std::wstring> environment = {};
  bool no_window = false;
  bool waiting_form = false;
};

TEST(EditorCommand, AssociationStringsBecomeTheProgramAndItsArguments) {
  const std::wstring notepad = system_root() + L"\\system32\\NOTEPAD.EXE";
  // Stands in for the disk, so the results don't depend on which editors are installed. The match
  // is exact, case included. C:\Other\code.exe has no script listed here, so its row expects
  // neither cli.js nor --wait.
  const std::set<std::wstring> files = {kCli, kSubl};
  const std::vector<Case> cases = {
      {"expandable, %1 unquoted",
       {L"%SystemRoot%\\system32\\NOTEPAD.EXE %1", L"%SystemRoot%\\system32\\NOTEPAD.EXE"},
       kLog,
       {notepad, kLog},
       notepad,
       {},
       false,
       true},
      {"a quoted path with spaces and letters outside the code page, a document with them too",
       {L"\"" + kWideEditor + L"\" \"%1\"", kWideEditor},
       L"C:\\Users\\\u0417\u043e\u044f\\My Logs\\zoklog.txt",
       {kWideEditor, L"C:\\Users\\\u0417\u043e\u044f\\My Logs\\zoklog.txt"},
       kWideEditor},
      {"%L, %*, %2 and %W",
       {L"\"C:\\Tools\\ed.exe\" /open %L %* %2 /dir=%W", L"C:\\Tools\\ed.exe"},
       L"C:\\logs\\zoklog.txt",
       {L"C:\\Tools\\ed.exe", L"/open", L"C:\\logs\\zoklog.txt", L"/dir=C:\\logs"},
       L"C:\\Tools\\ed.exe"},
      {"no field code: the document goes last",
       {L"\"C:\\Tools\\ed.exe\" -n", L"C:\\Tools\\ed.exe"},
       kLog,
       {L"C:\\Tools\\ed.exe", L"-n", kLog},
       L"C:\\Tools\\ed.exe"},
      {"an unquoted program path with spaces",
       {L"C:\\Program Files\\Ed\\ed.exe %1", L"C:\\Program Files\\Ed\\ed.exe"},
       kLog,
       {L"C:\\Program Files\\Ed\\ed.exe", kLog},
       L"C:\\Program Files\\Ed\\ed.exe"},
      {"a document that holds field codes, variables, quotes and trailing backslashes stays one argument",
       {L"\"C:\\Tools\\ed.exe\" \"%1\" %L", L"C:\\Tools\\ed.exe"},
       L"C:\\100% sure\\%1 %L & %SystemRoot%\\x \"y\" z\\\\",
       {L"C:\\Tools\\ed.exe", L"C:\\100% sure\\%1 %L & %SystemRoot%\\x \"y\" z\\\\",
        L"C:\\100% sure\\%1 %L & %SystemRoot%\\x \"y\" z\\\\"},
       L"C:\\Tools\\ed.exe"},
      {"Notepad++ gets a copy of its own, outside the session",
       {L"\"" + kNpp + L"\" \"%1\"", kNpp},
       kLog,
       {kNpp, L"-multiInst", L"-nosession", kLog},
       kNpp,
       {},
       false,
       true},
      {"Notepad++'s switches once, whatever their case",
       {L"\"C:\\NPP\\NOTEPAD++.EXE\" -MULTIINST -nosession \"%1\"", L"C:\\NPP\\NOTEPAD++.EXE"},
       kLog,
       {L"C:\\NPP\\NOTEPAD++.EXE", L"-MULTIINST", L"-nosession", kLog},
       L"C:\\NPP\\NOTEPAD++.EXE",
       {},
       false,
       true},
      {"VS Code as its code.cmd runs it, with --wait",
       {L"\"" + kCode + L"\" \"%1\"", kCode},
       kLog,
       {kCode, kCli, L"--wait", kLog},
       kCode,
       {L"ELECTRON_RUN_AS_NODE=1"},
       true,
       true},
      {"VS Code's --wait once",
       {L"\"" + kCode + L"\" --wait \"%1\"", kCode},
       kLog,
       {kCode, kCli, L"--wait", kLog},
       kCode,
       {L"ELECTRON_RUN_AS_NODE=1"},
       true,
       true},
      {"a Code.exe without its script is started as it is",
       {L"\"C:\\Other\\code.exe\" \"%1\"", L"C:\\Other\\code.exe"},
       kLog,
       {L"C:\\Other\\code.exe", kLog},
       L"C:\\Other\\code.exe"},
      {"Sublime Text through subl.exe --wait",
       {L"\"" + kSublime + L"\" \"%1\"", kSublime},
       kLog,
       {kSubl, L"--wait", kLog},
       kSubl,
       {},
       true,
       true},
  };
  for (const Case& c : cases) {
    const EditorCommand got =
        editor_command(c.association, c.document, [&](const std::wstring& p) { return files.contains(p); });
    EXPECT_FALSE(got.activation_only) << c.what;
    // Comparing the parsed arguments, not the raw line, leaves the quoting style free. In the
    // /open row, %* and %2 must vanish without leaving empty arguments, while /dir=%W becomes
    // /dir=C:\logs.
    EXPECT_EQ(argv_of(got.command_line), c.argv) << c.what;
    EXPECT_EQ(got.application, c.application) << c.what;
    EXPECT_EQ(got.environment, c.environment) << c.what;
    EXPECT_EQ(got.no_window, c.no_window) << c.what;
    EXPECT_EQ(got.waiting_form, c.waiting_form) << c.what;
  }
}

// A packaged app's handler is activated by the shell: there is no program of ours to start or wait on.
TEST(EditorCommand, HandlersWithoutAProgramAreActivationOnly) {
  // The association's fields are, in order, the command, the executable, the ProgID and the
  // DelegateExecute class. The packaged row does name an executable, and must still come out as
  // activation only.
  const std::vector<std::pair<const char*, Association>> cases = {
      {"DelegateExecute",
       {L"", L"", L"Applications\\notepad.exe", L"{4b1b5fd3-a1aa-4c1d-9b5c-2c8e8a4b0c3f}"}},
      {"no executable", {L"\"%1\"", L"", L"txtfile", L""}},
      {"a packaged ProgID",
       {L"", L"C:\\Windows\\System32\\notepad.exe", L"AppXdm4w5fhb34ym8v6mytnvbn6ezz1k2qc1", L""}},
      {"nothing at all", {}},
  };
  for (const auto& [what, association] : cases) {
    // Every path is said to exist, so a missing file can't be what makes these activation only.
    const EditorCommand got = editor_command(association, kLog, [](const std::wstring&) { return true; });
    EXPECT_TRUE(got.activation_only) << what;
    EXPECT_TRUE(got.command_line.empty()) << what;
  }
}

TEST(QuoteArgument, RoundTripsThroughTheSystemsParser) {
  // A backslash is special only in front of a quote: the quoted form of "sp ace\" has to end in
  // two backslashes, or the closing quote would be read as a literal one. The empty argument needs
  // a pair of quotes, or it would disappear.
  for (const std::wstring arg : {L"plain", L"", L"two words", L"tab\there", L"q\"uote", L"end\\", L"sp ace\\",
                                 L"\\\\server\\share\\a b\\\\", L"x\\\"y", L"\"", L"\\\"\\"}) {
    // The parser reads the first token by simpler rules, without backslash escapes, so a program
    // name takes that place and the argument under test comes second.
    const std::vector<std::wstring> argv = argv_of(L"p.exe " + quote_argument(arg));
    // Stops before argv[1] is read: a size of 1 means the argument was lost, 3 or more that it was
    // split.
    ASSERT_EQ(argv.size(), 2u) << quote_argument(arg).c_str();
    EXPECT_EQ(argv[1], arg);
    // split_arguments gets no program name in front, and must agree with the system's parser on
    // the same text.
    EXPECT_EQ(split_arguments(quote_argument(arg)), std::vector<std::wstring>{arg});
  }
}

}  // namespace
}  // namespace zok::platform
