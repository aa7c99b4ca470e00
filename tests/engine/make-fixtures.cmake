# Makes the small test archives:
#   cmake -DSEVENZIP=<7zz> -DOUTPUT=<folder> -P make-fixtures.cmake
# empty.7z: only empty files and a folder (a total of 0 bytes to extract).
# escape.7z: one item whose path climbs out of the output folder ("../").
file(REMOVE_RECURSE "${OUTPUT}")
file(MAKE_DIRECTORY "${OUTPUT}/empty/folder" "${OUTPUT}/escape/inside")
file(TOUCH "${OUTPUT}/empty/zero.txt" "${OUTPUT}/empty/folder/zero.dat")
file(WRITE "${OUTPUT}/escape/outside.txt" "outside\n")
execute_process(COMMAND "${SEVENZIP}" a -t7z -bd -bso0 -bsp0 "${OUTPUT}/empty.7z" .
  WORKING_DIRECTORY "${OUTPUT}/empty" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${SEVENZIP}" a -t7z -spf -bd -bso0 -bsp0 "${OUTPUT}/escape.7z"
  ../outside.txt
  WORKING_DIRECTORY "${OUTPUT}/escape/inside" COMMAND_ERROR_IS_FATAL ANY)
