// Cancelling a running installation from the window: the request, which the
// worker looks at between its steps and the extraction at every progress
// report. What a cancelled run takes back is the rollback's (InstallRollback).
#pragma once

#include <atomic>

namespace zmbr {

// The request of one window to its worker: set on the window's thread, read
// on the worker's and inside the extraction. Whoever starts a worker owns it
// and keeps it until the worker has ended.
class InstallCancellation {
 public:
  void Request();
  bool Requested() const;
  void Clear();

 private:
  std::atomic<bool> requested_{false};
};

}  // namespace zmbr
