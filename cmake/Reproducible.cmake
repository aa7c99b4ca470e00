# Reproducible builds: the same sources, payload and settings give the same
# bytes whatever the folder of the checkout, the build tree or the dependency
# cache, and whenever they are built.
#
# Compiled paths are mapped to fixed names, so that neither debug information
# nor __FILE__ carries the build machine's folders. GCC takes the last map
# that matches, so the more specific folders come later.
set(zmbr_prefix_maps "${CMAKE_SOURCE_DIR}=." "${CMAKE_BINARY_DIR}=build")
if(ZMBR_DEPS_PREFIX)
  # The cache's "current" link and the folder it names both appear in paths.
  file(REAL_PATH "${ZMBR_DEPS_PREFIX}" zmbr_deps_real)
  list(APPEND zmbr_prefix_maps "${ZMBR_DEPS_PREFIX}=/zmbr-deps" "${zmbr_deps_real}=/zmbr-deps")
endif()
foreach(map IN LISTS zmbr_prefix_maps)
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${map}>"
                      "$<$<COMPILE_LANGUAGE:C,CXX>:-fdebug-prefix-map=${map}>")
endforeach()

# The linker would otherwise stamp every program with the time of the link.
add_link_options(-Wl,--no-insert-timestamp)

# The one time that the payload's files carry: SOURCE_DATE_EPOCH when given
# (scripts/release gives the time of the last commit), else 1980-01-01, the
# earliest time that every archive and file system can hold.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(zmbr_default_epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  set(zmbr_default_epoch 315532800)
endif()
set(ZMBR_SOURCE_DATE_EPOCH "${zmbr_default_epoch}" CACHE STRING
    "Modification time (seconds since 1970) of every file in the payload archive")
