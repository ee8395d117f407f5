// Error codes and the small result type that every operation which can fail returns.
#pragma once

#include <cstdint>
#include <string>

namespace zok {

// A failure is a code greater than 0; 0 means the operation succeeded.
using ErrorCode = std::uint32_t;

// Texts are byte strings in code page 437.
using Text = std::string;

template <class T>
struct Result {
  T value{};
  ErrorCode code = 0;
  bool ok() const { return code == 0; }
};

namespace code {
inline constexpr ErrorCode kReturnWithoutGosub = 3;
inline constexpr ErrorCode kIllegalFunctionCall = 5;
inline constexpr ErrorCode kSubscriptOutOfRange = 9;
inline constexpr ErrorCode kDuplicateDefinition = 10;
inline constexpr ErrorCode kResumeWithoutError = 20;
inline constexpr ErrorCode kBadFileNameOrNumber = 52;
inline constexpr ErrorCode kFileNotFound = 53;
inline constexpr ErrorCode kFileAlreadyOpen = 55;
inline constexpr ErrorCode kDeviceUnavailable = 68;
inline constexpr ErrorCode kPermissionDenied = 70;
inline constexpr ErrorCode kPathFileAccessError = 75;
inline constexpr ErrorCode kPathNotFound = 76;
inline constexpr ErrorCode kInvalidHandle = 258;
}  // namespace code

// Thrown where memory for one of the reporter's own objects cannot be had. The number picks the
// "Critical Error #n" box; std::bad_alloc from anywhere else (a text, a script value, the runner's own
// state) counts as a text, number 1. Numbers 2 and 7 to 18 are not given out.
struct OutOfMemory {
  int number;
};

namespace oom {
inline constexpr int kText = 1;    // any text or value of the script
inline constexpr int kArray = 3;   // logo_pixels
inline constexpr int kImage = 4;   // a loaded picture's pixels, or the table of pictures
inline constexpr int kScreen = 5;  // the screen's pixels and cells
inline constexpr int kFont = 6;    // the glyph masks of a loaded font
}  // namespace oom

}  // namespace zok
