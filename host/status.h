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
// "Critical Error #n" box; std::bad_alloc from anywhere else counts as a text (1).
struct OutOfMemory {
  int number;
};

namespace oom {
inline constexpr int kText = 1;
inline constexpr int kScriptValue = 2;
inline constexpr int kArray = 3;
inline constexpr int kImage = 4;
inline constexpr int kScreen = 5;
inline constexpr int kFont = 6;
inline constexpr int kRunnerTables = 7;
inline constexpr int kKeyQueue = 8;
}  // namespace oom

}  // namespace zok
