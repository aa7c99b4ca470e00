# Cross-compiling for i686 Windows: the shipped installer.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ZMBR_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)

# i686 programs cannot run on this kernel: discover no tests at build time.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
