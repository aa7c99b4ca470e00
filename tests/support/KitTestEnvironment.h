// The window kit set up once for a whole test program, as the installer sets
// it up on its interactive road (OLE, then the kit's six set-up steps), and
// torn down after the last test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace zmbr {
class SOUIEngine;
}

namespace zmbr::test {

class KitTestEnvironment : public ::testing::Environment {
 public:
  // `extra_set_up` runs once the kit is up, e.g. to load the configuration
  // resource or to install a test message-box template.
  explicit KitTestEnvironment(std::function<void()> extra_set_up = nullptr);
  ~KitTestEnvironment() override;

  void SetUp() override;
  void TearDown() override;

 private:
  std::function<void()> extra_set_up_;
  std::unique_ptr<SOUIEngine> engine_;
};

}  // namespace zmbr::test
