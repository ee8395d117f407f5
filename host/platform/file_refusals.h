// How a platform's refusals of the crash log's file operations read as the reporter's error codes. Each
// platform lists its own errors in one table of this shape, beside the calls that give them.
#pragma once

#include <cstddef>

#include "host/status.h"

namespace zok::platform {

// The two operations of the log that the platform can refuse.
enum class FileOperation { kOpen, kWrite };

// One platform error and the code it gives at each operation.
template <class PlatformError>
struct Refusal {
  PlatformError error;
  ErrorCode open;
  ErrorCode write;
};

// The code of `error` at `operation`. An error the table does not name is "file not found" (53) at an open
// and "path/file access error" (75) at a write.
template <class PlatformError, std::size_t N>
constexpr ErrorCode refusal_code(const Refusal<PlatformError> (&table)[N], FileOperation operation,
                                 PlatformError error) {
  for (const Refusal<PlatformError>& row : table) {
    if (row.error == error) return operation == FileOperation::kOpen ? row.open : row.write;
  }
  return operation == FileOperation::kOpen ? code::kFileNotFound : code::kPathFileAccessError;
}

}  // namespace zok::platform
