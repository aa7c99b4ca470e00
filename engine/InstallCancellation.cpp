/*
 * Wraps one atomic flag, so threads can set and read it without a lock.
 */
#include "engine/InstallCancellation.h"

namespace zmbr {

void InstallCancellation::Request() {
  requested_ = true;
}

bool InstallCancellation::Requested() const {
  return requested_;
}

void InstallCancellation::Clear() {
  requested_ = false;
}

}  // namespace zmbr
