// The window kit set up once for a whole test program, as the installer sets
// it up on its interactive road (OLE, then the kit's six set-up steps), and
// torn down after the last test. Its application is the one the program's
// windows and boxes are built with.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace SOUI {
class SApplication;
}

namespace zmbr {
class SOUIEngine;
}

namespace zmbr::test {

class KitTestEnvironment : public ::testing::Environment {
 public:
  // `extra_set_up` runs once the kit is up, e.g. to load the configuration
  // resource or to install a test message-box template.
  explicit KitTestEnvironment(std::function<void(SOUI::SApplication&)> extra_set_up = nullptr);
  ~KitTestEnvironment() override;

  void SetUp() override;
  void TearDown() override;

  // The application, from SetUp to TearDown.
  SOUI::SApplication& app() const;

 private:
  std::function<void(SOUI::SApplication&)> extra_set_up_;
  std::unique_ptr<SOUIEngine> engine_;
};

// Registers a KitTestEnvironment with GoogleTest (which owns it) and returns it.
KitTestEnvironment* AddKitTestEnvironment(
    std::function<void(SOUI::SApplication&)> extra_set_up = nullptr);

}  // namespace zmbr::test
