// Opening a document in its associated program and waiting until the user has closed it: the program
// started in a job of its own and waited through (a launcher that starts the editor and exits included),
// and, where no process tells the end (a packaged app, a copy that handed the document to one already
// running), the document's window looked for and waited on.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "host/platform/windows/editor_command.h"

namespace zok::platform {

// How long a window whose title names the document is looked for when no process of ours shows it. A
// program that shows none within this time is not waited for.
inline constexpr unsigned kWindowLookMs = 5000;

// The association of a file name extension (".txt"), or nullopt where the system knows none.
using AssociationReader = std::function<std::optional<Association>(const std::wstring& extension)>;

// The system's answer, through AssocQueryStringW.
std::optional<Association> read_association(const std::wstring& extension);

// Opens `document` (a full path) in the program of its type and returns once it is closed. nullopt: no
// association could be read, or its program could not be started, and nothing was started; false: the
// shell refused the activation.
std::optional<bool> open_document_and_wait(const std::wstring& document, const AssociationReader& read,
                                           unsigned look_ms = kWindowLookMs);

// Looks for up to `look_ms` for a visible top-level window whose title holds `name` (any case) and, once
// one is there, waits until it is gone or its process has ended. Returns at once when none appears.
void wait_for_named_window(const std::wstring& name, unsigned look_ms);

}  // namespace zok::platform
