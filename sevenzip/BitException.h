// The one error type of the extraction layer. Its text is UTF-8, like the
// messages of the kit that this layer stands in for.
#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>

namespace zmbr {

// It carries the Windows error code behind the failure when there is one
// (ERROR_DISK_FULL, ERROR_CANCELLED, ...), else ERROR_UNIDENTIFIED_ERROR.
class BitException : public std::runtime_error {
 public:
  explicit BitException(const std::string& utf8_message,
                        unsigned long code = ERROR_UNIDENTIFIED_ERROR)
      : std::runtime_error(utf8_message), code_(code) {}
  unsigned long code() const { return code_; }

 private:
  unsigned long code_;
};

}  // namespace zmbr
