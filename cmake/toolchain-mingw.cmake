# The body shared by both toolchain files, which set ZMBR_TRIPLE and
# CMAKE_SYSTEM_PROCESSOR first: Debian's MinGW-w64 compilers with the posix
# thread model (the win32 model has no std::thread / std::mutex).
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER   ${ZMBR_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZMBR_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${ZMBR_TRIPLE}-windres)

# ZMBR_DEPS_PREFIX points at the cross-built dependencies of this triple.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${ZMBR_TRIPLE})
if(DEFINED ENV{ZMBR_DEPS_PREFIX})
  list(APPEND CMAKE_FIND_ROOT_PATH $ENV{ZMBR_DEPS_PREFIX})
endif()
if(ZMBR_DEPS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${ZMBR_DEPS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# FindZLIB would otherwise pick libz.dll.a; Wine ships a zlib1.dll that hides
# the mistake, but the installer would not start on a real Windows.
set(ZLIB_USE_STATIC_LIBS ON)
set(OPENSSL_USE_STATIC_LIBS ON)
