// The screen DPI of a window test's process: tests/ui/dpi-runs.sh sets the
// prefix's DPI (Wine reads it when a process starts) and names it in
// ZMBR_TEST_DPI for each process it runs.
#pragma once

namespace zmbr::test {

// ZMBR_TEST_DPI, or 0 outside those runs.
int DpiOfThisRun();

// Makes the process per-monitor DPI aware, as both programs' manifests
// declare it, and checks that the screen is at `dpi` (a gtest failure
// otherwise).
void BecomeDpiAware(int dpi);

}  // namespace zmbr::test
