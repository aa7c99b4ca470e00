# zmbr_delay_load_imports(<target> <dll base name>...)
#
# Makes <target> load the named system DLLs on first use instead of at process
# start. The programs run elevated from a downloads folder, and the loader
# resolves the image's own imports, and what those libraries import in turn,
# before the first TLS callback can restrict the search to the system folder:
# a DLL that is not one of Windows' known DLLs would be searched for beside
# the program (crypt32 and bcrypt, which libcurl and OpenSSL import, the window
# kit's gdiplus and msimg32), and so would what a system library imports where
# the system does not take it from its known DLLs (version.dll and shcore.dll,
# which Wine's user32 and shlwapi import). Only kernel32 and the C runtime,
# which must be there before any code runs, stay in the import table; the
# delay-load helper then takes each library from the system folder by its full
# path (common/ProgramStart.h).
#
# For each DLL a delay-import library is made from the toolchain's own import
# library, under the same name, in a folder that the link searches first, so
# that the -l<name> of every dependency picks it up.
set(ZMBR_DELAY_LOADED_DLLS
  advapi32 bcrypt comdlg32 crypt32 gdi32 gdiplus imm32 msimg32 ole32 oleaut32 shell32 shlwapi
  user32 winmm winspool ws2_32)

# i686 only: GNU ld (bug 14339) drops the code of a delay-load thunk that
# nothing names but its import slot (a call through __imp_Name, which every
# dllimport declaration makes), and leaves the slot zero: the first call
# jumps to address 0. The program is linked through cmake/delay-link.py,
# which links it once, reads from that link's map which slots it uses, and
# links it again with a table that names their thunks. (A table naming every
# thunk of the libraries kept their thousands of functions: about 0.3 MB in
# each program.)
function(zmbr_delay_load_imports target)
  set(dir "${CMAKE_BINARY_DIR}/delayload")
  file(MAKE_DIRECTORY "${dir}")
  get_filename_component(compiler_dir "${CMAKE_CXX_COMPILER}" DIRECTORY)
  foreach(dll IN LISTS ARGN)
    set(import_lib "/usr/${ZMBR_TRIPLE}/lib/lib${dll}.a")
    set(delay_lib "${dir}/lib${dll}.a")
    if(NOT EXISTS "${delay_lib}" OR "${import_lib}" IS_NEWER_THAN "${delay_lib}"
       OR "${CMAKE_CURRENT_FUNCTION_LIST_FILE}" IS_NEWER_THAN "${delay_lib}")
      execute_process(COMMAND ${ZMBR_TRIPLE}-nm "${import_lib}"
        OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR "cannot list ${import_lib}")
      endif()
      string(REGEX MATCHALL " I __imp_[^\r\n]+" symbols "${symbols}")
      list(TRANSFORM symbols REPLACE "^ I __imp_" "")
      if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        # i686 import names carry the stdcall decoration: _Name@N. dlltool -k
        # strips "@N" again from the names the DLL is asked for. Only the one
        # underscore goes: ws2_32's __WSAFDIsSet has two of its own.
        list(TRANSFORM symbols REPLACE "^_(.*)$" "\\1")
        set(kill_at -k)
      else()
        set(kill_at)
      endif()
      list(REMOVE_DUPLICATES symbols)
      list(JOIN symbols "\n" exports)
      file(WRITE "${dir}/${dll}.def" "LIBRARY ${dll}.dll\nEXPORTS\n${exports}\n")
      execute_process(COMMAND ${ZMBR_TRIPLE}-dlltool ${kill_at} --input-def "${dir}/${dll}.def"
                              --dllname ${dll}.dll --output-delaylib "${delay_lib}"
        RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR "cannot make the delay-import library for ${dll}")
      endif()
      # Some import libraries also carry ordinary objects (gdiplus: its GUIDs
      # and cached font families); they go into the delay library as they are.
      execute_process(COMMAND ${ZMBR_TRIPLE}-ar t "${import_lib}"
        OUTPUT_VARIABLE members RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR "cannot list the members of ${import_lib}")
      endif()
      string(REGEX MATCHALL "[^\r\n]+" members "${members}")
      list(FILTER members EXCLUDE REGEX "^lib${dll}[sth][0-9]*\\.o$")
      if(members)
        set(extract_dir "${dir}/${dll}-objects")
        file(REMOVE_RECURSE "${extract_dir}")
        file(MAKE_DIRECTORY "${extract_dir}")
        execute_process(COMMAND ${ZMBR_TRIPLE}-ar x "${import_lib}" ${members}
          WORKING_DIRECTORY "${extract_dir}" RESULT_VARIABLE failed)
        list(TRANSFORM members PREPEND "${extract_dir}/")
        if(NOT failed)
          execute_process(COMMAND ${ZMBR_TRIPLE}-ar rs "${delay_lib}" ${members}
            RESULT_VARIABLE failed)
        endif()
        if(failed)
          message(FATAL_ERROR "cannot add the objects of ${import_lib} to ${delay_lib}")
        endif()
      endif()
    endif()
    # A library that becomes delay-loaded relinks the program.
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${delay_lib}")
  endforeach()
  target_link_directories(${target} BEFORE PRIVATE "${dir}")
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    find_package(Python3 REQUIRED COMPONENTS Interpreter)
    set(launcher "${CMAKE_SOURCE_DIR}/cmake/delay-link.py")
    set_property(TARGET ${target} PROPERTY CXX_LINKER_LAUNCHER
      "${Python3_EXECUTABLE}" "${launcher}" "${ZMBR_TRIPLE}" "${dir}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${launcher}")
  endif()
endfunction()
