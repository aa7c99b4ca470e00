# Writes the sample client's larger data file: about 1.5 MiB of text records,
# the same bytes on every build.
#   cmake -DOUTPUT=<file> -P make-sample-data.cmake
set(record "")
foreach(i RANGE 0 99)
  string(APPEND record "record ${i}: Zembra加速器 node table entry, latency sample ${i}0 ms\n")
endforeach()
string(REPEAT "${record}" 200 content)
get_filename_component(folder "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${folder}")
file(WRITE "${OUTPUT}" "${content}")
