// The kit application of the main_window_tests program (set up in
// MainWindowTest.cpp), for its other test files.
#pragma once

#include "tests/support/KitTestEnvironment.h"

namespace zmbr::test {

const KitTestEnvironment& MainWindowTests();

}  // namespace zmbr::test
