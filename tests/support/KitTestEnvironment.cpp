#include "tests/support/KitTestEnvironment.h"

#include <windows.h>

#include "kit/SKit.h"
#include "kit/SOUIEngine.h"
#include "resources/ui/NamedIds.h"

namespace zmbr::test {

KitTestEnvironment::KitTestEnvironment(std::function<void(SOUI::SApplication&)> extra_set_up)
    : extra_set_up_(std::move(extra_set_up)) {}

KitTestEnvironment::~KitTestEnvironment() = default;

void KitTestEnvironment::SetUp() {
  OleInitialize(nullptr);
  engine_ = std::make_unique<SOUIEngine>(L"ZMBRClientInstaller", L"imgdecoder-gdip", ui::kNamedIds,
                                         ui::kNamedIdCount);
  ASSERT_TRUE(engine_->Init(GetModuleHandleW(nullptr)));
  engine_->LoadSystemResource();
  engine_->RegisterControls();
  ASSERT_TRUE(engine_->LoadAppResource());
  engine_->LoadMessageBoxTemplate();
  ASSERT_TRUE(engine_->LoadMultiLangsModule());
  if (extra_set_up_)
    extra_set_up_(app());
}

void KitTestEnvironment::TearDown() {
  // Null when SetUp never got as far as creating it; destroyed before OLE closes.
  if (engine_)
    engine_->DeleteApp();
  engine_.reset();
  OleUninitialize();
}

SOUI::SApplication& KitTestEnvironment::app() const {
  return *engine_->GetApp();
}

KitTestEnvironment* AddKitTestEnvironment(std::function<void(SOUI::SApplication&)> extra_set_up) {
  auto* environment = new KitTestEnvironment(std::move(extra_set_up));
  ::testing::AddGlobalTestEnvironment(environment);
  return environment;
}

}  // namespace zmbr::test
