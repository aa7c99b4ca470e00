// The one error type of the extraction layer. Its text is UTF-8, like the
// messages of the kit that this layer stands in for.
#pragma once

#include <stdexcept>
#include <string>

namespace zmbr {

class BitException : public std::runtime_error {
 public:
  explicit BitException(const std::string& utf8_message) : std::runtime_error(utf8_message) {}
};

}  // namespace zmbr
