# Cross-compiling for x86_64 Windows: the same sources, the build the tests run.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZMBR_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw.cmake)

# Tests of this build run under wine64.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
