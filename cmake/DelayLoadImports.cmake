# zmbr_delay_load_imports(<target> <dll base name>...)
#
# Makes <target> load the named system DLLs on first use instead of at process
# start. The installer runs elevated from a downloads folder; a DLL that is not
# one of Windows' known DLLs (crypt32 and bcrypt, which libcurl and OpenSSL
# import) would otherwise be searched for beside the installer before wWinMain
# can restrict the search to the system folder. The window kit adds gdiplus
# (and msimg32, should the installer come to call it).
#
# For each DLL a delay-import library is made from the toolchain's own import
# library, under the same name, in a folder that the link searches first, so
# that the -l<name> of every dependency picks it up.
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
        # strips "@N" again from the names the DLL is asked for.
        list(TRANSFORM symbols REPLACE "^_" "")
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
  endforeach()
  target_link_directories(${target} BEFORE PRIVATE "${dir}")
endfunction()
