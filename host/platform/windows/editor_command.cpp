#include "host/platform/windows/editor_command.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <optional>

namespace zok::platform {

namespace {

bool is_blank(wchar_t c) {
  return c == L' ' || c == L'\t';
}

wchar_t ascii_lower(wchar_t c) {
  return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// Program names and switches compare without case, as Windows compares file names (ASCII is enough for
// the names of the table).
bool same_text(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

bool starts_with_text(std::wstring_view text, std::wstring_view prefix) {
  return text.size() >= prefix.size() && same_text(text.substr(0, prefix.size()), prefix);
}

std::wstring expand(const std::wstring& text) {
  if (text.find(L'%') == std::wstring::npos) return text;
  std::wstring out(text.size() + 256, L'\0');
  for (;;) {
    const DWORD n = ExpandEnvironmentStringsW(text.c_str(), out.data(), static_cast<DWORD>(out.size()));
    if (n == 0) return text;
    if (n <= out.size()) {
      out.resize(n - 1);
      return out;
    }
    out.resize(n);
  }
}

bool is_absolute(std::wstring_view path) {
  return (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) ||
         starts_with_text(path, L"\\\\");
}

std::wstring folder_of(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// The field codes of one argument filled in: the document for %1 %0 %L %V %D, its folder for %W, nothing
// for %* and %2 to %9 (there are no further documents) and for codes of no meaning here. `uses_document` is
// set when the argument names the document. nullopt: the argument held only codes that give nothing.
std::optional<std::wstring> fill_fields(std::wstring_view argument, const std::wstring& document,
                                        bool& uses_document) {
  std::wstring out;
  bool had_code = false;
  for (std::size_t i = 0; i < argument.size(); ++i) {
    if (argument[i] != L'%' || i + 1 == argument.size()) {
      out.push_back(argument[i]);
      continue;
    }
    const wchar_t code = ascii_lower(argument[++i]);
    had_code = true;
    switch (code) {
      case L'1':
      case L'0':
      case L'l':
      case L'v':
      case L'd':
        out += document;
        uses_document = true;
        break;
      case L'w':
        out += folder_of(document);
        break;
      case L'%':
        out.push_back(L'%');
        break;
      default:
        break;
    }
  }
  if (had_code && out.empty()) return std::nullopt;
  return out;
}

bool has_switch(const std::vector<std::wstring>& arguments, std::wstring_view name) {
  return std::ranges::any_of(arguments, [&](const std::wstring& a) { return same_text(a, name); });
}

// The switches put in front of the registered arguments, each once.
void add_switches(std::vector<std::wstring>& arguments, std::initializer_list<std::wstring_view> switches) {
  std::vector<std::wstring> front;
  for (std::wstring_view s : switches) {
    if (!has_switch(arguments, s)) front.emplace_back(s);
  }
  arguments.insert(arguments.begin(), front.begin(), front.end());
}

bool activation_only(const Association& a) {
  return !a.delegate_execute.empty() || a.executable.empty() || a.command.empty() ||
         starts_with_text(a.prog_id, L"AppX");
}

}  // namespace

std::wstring base_name(std::wstring_view path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return std::wstring(slash == std::wstring_view::npos ? path : path.substr(slash + 1));
}

std::wstring quote_argument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
    return std::wstring(argument);
  std::wstring out = L"\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < argument.size() && argument[i] == L'\\') {
      ++backslashes;
      ++i;
    }
    if (i == argument.size()) {
      // Doubled, so that the closing quote stays a quote.
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (argument[i] == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out.push_back(argument[i]);
  }
  out.push_back(L'"');
  return out;
}

std::vector<std::wstring> split_arguments(std::wstring_view tail) {
  std::vector<std::wstring> arguments;
  std::size_t i = 0;
  while (true) {
    while (i < tail.size() && is_blank(tail[i])) ++i;
    if (i == tail.size()) break;
    std::wstring current;
    bool quoted = false;
    while (i < tail.size() && (quoted || !is_blank(tail[i]))) {
      std::size_t backslashes = 0;
      while (i < tail.size() && tail[i] == L'\\') {
        ++backslashes;
        ++i;
      }
      if (i < tail.size() && tail[i] == L'"') {
        current.append(backslashes / 2, L'\\');
        if (backslashes % 2 == 1) {
          current.push_back(L'"');
        } else if (quoted && i + 1 < tail.size() && tail[i + 1] == L'"') {
          // "" inside quotes is a quote, and the quotes go on.
          current.push_back(L'"');
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        current.append(backslashes, L'\\');
        if (i < tail.size() && (quoted || !is_blank(tail[i]))) current.push_back(tail[i++]);
      }
    }
    arguments.push_back(std::move(current));
  }
  return arguments;
}

EditorCommand editor_command(const Association& association, const std::wstring& document,
                             const FileExists& file_exists) {
  EditorCommand result;
  if (activation_only(association)) {
    result.activation_only = true;
    return result;
  }
  const std::wstring command = expand(association.command);
  const std::wstring executable = expand(association.executable);

  // The program: quoted, or the executable's own path where the command begins with it unquoted (a path
  // with spaces), or else the first word.
  std::size_t at = 0;
  while (at < command.size() && is_blank(command[at])) ++at;
  std::wstring program;
  std::wstring_view rest;
  const std::wstring_view line(command);
  if (at < line.size() && line[at] == L'"') {
    const std::size_t close = line.find(L'"', at + 1);
    program = std::wstring(line.substr(at + 1, close == std::wstring_view::npos ? close : close - at - 1));
    rest = close == std::wstring_view::npos ? std::wstring_view() : line.substr(close + 1);
  } else if (!executable.empty() && starts_with_text(line.substr(at), executable) &&
             (at + executable.size() == line.size() || is_blank(line[at + executable.size()]))) {
    program = std::wstring(line.substr(at, executable.size()));
    rest = line.substr(at + executable.size());
  } else {
    std::size_t end = at;
    while (end < line.size() && !is_blank(line[end])) ++end;
    program = std::wstring(line.substr(at, end - at));
    rest = line.substr(end);
  }
  if (is_absolute(executable)) {
    result.application = executable;
  } else if (is_absolute(program)) {
    result.application = program;
  }
  const std::wstring& path = result.application.empty() ? program : result.application;

  std::vector<std::wstring> arguments;
  bool uses_document = false;
  for (const std::wstring& registered : split_arguments(rest)) {
    if (auto filled = fill_fields(registered, document, uses_document))
      arguments.push_back(std::move(*filled));
  }
  // A command without a field code for the document is given it at the end, as the shell does.
  if (!uses_document) arguments.push_back(document);

  // The table of editors we know, by program name: each in the form its documentation gives for a caller
  // that waits for the document to be closed.
  std::wstring runs = path;
  std::vector<std::wstring> front;
  const std::wstring name = base_name(path);
  if (same_text(name, L"notepad++.exe")) {
    // A copy of its own, which leaves the user's saved session alone.
    add_switches(arguments, {L"-multiInst", L"-nosession"});
    result.waiting_form = true;
  } else if (same_text(name, L"Code.exe")) {
    // What its bin\code.cmd runs: the program as a script host on its command-line script.
    const std::wstring script = folder_of(path) + L"\\resources\\app\\out\\cli.js";
    if (file_exists(script)) {
      front.push_back(script);
      add_switches(arguments, {L"--wait"});
      result.environment.push_back(L"ELECTRON_RUN_AS_NODE=1");
      result.no_window = true;
      result.waiting_form = true;
    }
  } else if (same_text(name, L"sublime_text.exe")) {
    const std::wstring subl = folder_of(path) + L"\\subl.exe";
    if (file_exists(subl)) {
      runs = subl;
      if (!result.application.empty()) result.application = subl;
      add_switches(arguments, {L"--wait"});
      result.no_window = true;
      result.waiting_form = true;
    }
  } else if (same_text(name, L"notepad.exe")) {
    result.waiting_form = true;
  }

  // The program's own word is parsed apart from the rest (up to the closing quote, no escapes): quoted
  // whole, since a path holds no quote.
  result.command_line = L"\"" + runs + L"\"";
  for (const std::wstring& a : front) result.command_line += L" " + quote_argument(a);
  for (const std::wstring& a : arguments) result.command_line += L" " + quote_argument(a);
  return result;
}

}  // namespace zok::platform
