# Cross-compiling for i686 Windows: the shipped installer.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ZMBR_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)

# Tests of this build run under 32-bit Wine: on this machine where its kernel
# runs 32-bit code, else with QEMU's user-mode emulator
# (scripts/lib/emulation.sh). Never at build
# time: discover the tests when they run.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine)
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
