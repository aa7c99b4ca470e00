# The installer runs as administrator, so its programs (and everything built
# with them) are hardened on purpose, not by whatever the toolchain happens to
# default to: address-space layout randomisation (with 64-bit entropy on
# x86_64), no execution of data pages, stack canaries and checked buffer
# functions. The end-to-end tests read both installers' headers to prove it.
function(zmbr_harden target)
  target_compile_options(${target} INTERFACE
    $<$<COMPILE_LANGUAGE:C,CXX>:-fstack-protector-strong>)
  target_compile_definitions(${target} INTERFACE _FORTIFY_SOURCE=2)
  target_link_options(${target} INTERFACE
    -fstack-protector-strong -Wl,--dynamicbase -Wl,--nxcompat)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
    target_link_options(${target} INTERFACE -Wl,--high-entropy-va)
  else()
    # A 32-bit image either lists its exception handlers (SafeSEH, which GNU
    # ld cannot write) or says that it has none. GCC's i686 code unwinds by
    # DWARF tables and registers no handler on the thread's chain (the
    # elevation tests look for a write to it), so the images say so: a
    # handler that an overflow plants on the stack is then never called.
    target_link_options(${target} INTERFACE -Wl,--no-seh)
  endif()
endfunction()

# zmbr_load_configuration(<program>): the program's load configuration (see
# common/ProgramStart.h, which its main.cpp includes) is named in its header
# after the link; GNU ld before 2.42 leaves the directory entry empty.
function(zmbr_load_configuration target)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  # Nothing refers to it, so --gc-sections would drop it; i686 names carry an
  # underscore.
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
    target_link_options(${target} PRIVATE -Wl,--require-defined=_load_config_used)
  else()
    target_link_options(${target} PRIVATE -Wl,--require-defined=__load_config_used)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/tools/set-load-configuration"
            "$<TARGET_FILE:${target}>"
    VERBATIM)
endfunction()
