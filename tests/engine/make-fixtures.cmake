# Makes the small test archives:
#   cmake -DSEVENZIP=<7zz> -DOUTPUT=<folder> -P make-fixtures.cmake
# empty.7z: only empty files and a folder (a total of 0 bytes to extract).
# escape.7z: one item whose path climbs out of the output folder ("../").
# devices.7z: a plain file, then one in a folder named after a device.
file(REMOVE_RECURSE "${OUTPUT}")
file(MAKE_DIRECTORY "${OUTPUT}/empty/folder" "${OUTPUT}/escape/inside" "${OUTPUT}/devices/aux")
file(WRITE "${OUTPUT}/devices/plain.txt" "plain\n")
file(WRITE "${OUTPUT}/devices/aux/inside.txt" "inside a device\n")
file(TOUCH "${OUTPUT}/empty/zero.txt" "${OUTPUT}/empty/folder/zero.dat")
file(WRITE "${OUTPUT}/escape/outside.txt" "outside\n")
execute_process(COMMAND "${SEVENZIP}" a -t7z -bd -bso0 -bsp0 "${OUTPUT}/empty.7z" .
  WORKING_DIRECTORY "${OUTPUT}/empty" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${SEVENZIP}" a -t7z -spf -bd -bso0 -bsp0 "${OUTPUT}/escape.7z"
  ../outside.txt
  WORKING_DIRECTORY "${OUTPUT}/escape/inside" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${SEVENZIP}" a -t7z -bd -bso0 -bsp0 "${OUTPUT}/devices.7z" plain.txt aux
  WORKING_DIRECTORY "${OUTPUT}/devices" COMMAND_ERROR_IS_FATAL ANY)
