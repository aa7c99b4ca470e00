# zmbr_options: what every program and library of the project compiles and
# links with. Link it (PUBLIC from libraries) instead of repeating flags.
add_library(zmbr_options INTERFACE)
target_compile_features(zmbr_options INTERFACE cxx_std_17)
target_compile_options(zmbr_options INTERFACE
  $<$<COMPILE_LANGUAGE:C,CXX>:-Wall -Wextra -Werror>)
target_compile_definitions(zmbr_options INTERFACE
  UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0601 WINVER=0x0601)
target_include_directories(zmbr_options INTERFACE
  "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/generated")
# Linked statically so that every program imports only system DLLs.
target_link_options(zmbr_options INTERFACE -static -static-libgcc -static-libstdc++
  $<$<CONFIG:Release>:-s>)
# Each function and object in a section of its own, and programs drop the
# sections that nothing reaches (the dependencies are built the same way).
# GNU ld keeps every .eh_frame of a PE image and the code that it describes,
# so of the C++ code mainly unused inline and template functions go (their
# unwind entries have sections of their own). DLLs keep everything: their
# exports are reached from outside.
target_compile_options(zmbr_options INTERFACE
  $<$<COMPILE_LANGUAGE:C,CXX>:-ffunction-sections -fdata-sections>)
target_link_options(zmbr_options INTERFACE
  $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-Wl,--gc-sections>)
# Hardened on purpose, not left to the toolchain's defaults.
include(${CMAKE_CURRENT_LIST_DIR}/Hardening.cmake)
zmbr_harden(zmbr_options)
# Links in the C locale: the link maps are read by the build itself (the
# i686 delay-load thunks), the bill of materials and bench/size, which know
# GNU ld's English headings. A build started where a translated locale is
# set (scripts/lib/wine.sh sets zh_CN for the tests) got translated maps:
# bench/size then found no archive member in them, and the bill of
# materials looks for the same heading.
set_property(GLOBAL PROPERTY RULE_LAUNCH_LINK "${CMAKE_COMMAND} -E env LC_ALL=C")
