// The kit application of the kit_tests program (set up in KitTest.cpp), for
// its other test files.
#pragma once

#include "tests/support/KitTestEnvironment.h"

namespace zmbr::test {

const KitTestEnvironment& KitTests();

}  // namespace zmbr::test
