// Cancelling a running installation from the window: the request, which the
// worker looks at between its steps and the extraction at every progress
// report, and what a cancelled run takes back.
#pragma once

#include <atomic>
#include <set>
#include <string>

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

// What the installation folder held before the run wrote into it, so that a
// cancelled run can remove exactly what it added. A folder that held an
// installation keeps everything: an upgrade cancelled half-way still has
// the old files it has not yet replaced, and the user's files stay anyway.
class FolderSnapshot {
 public:
  static FolderSnapshot Take(const std::wstring& folder);

  bool existed() const { return existed_; }
  bool held_installation() const { return held_installation_; }

  // Removes every file and folder below the folder that was not there when
  // the snapshot was taken, and the folder itself when it did not exist
  // then. Folder links are removed as links, never followed. Does nothing
  // when the folder held an installation.
  void RemoveAddedEntries() const;

 private:
  std::wstring folder_;
  bool existed_ = false;
  bool held_installation_ = false;
  std::set<std::wstring> entries_;  // relative paths, upper case
};

}  // namespace zmbr
