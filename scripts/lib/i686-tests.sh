#!/usr/bin/env bash
# Runs the tests of the shipped i686 build under 32-bit Wine, as on a user's
# 64-bit and 32-bit Windows:
#   win64   every test in a win64 prefix: a 32-bit program under WOW64,
#           registry redirection, "Program Files (x86)", the 32-bit system
#           folder (ZMBR_I686_SCOPE=end-to-end: the end-to-end tests only,
#           the default where the 32-bit processes are emulated);
#   win32   the end-to-end tests once more in a win32 prefix (32-bit Windows).
# Needs a kernel that runs 32-bit code (this machine's or vm.sh's machine), or
# QEMU's user-mode emulator for them (i386-emulation.py), and
# a network of its own in which the build's reporting host is 127.0.0.1
# (own-network.py --host). Writes RESULTS/i686-PREFIX.xml (JUnit), .log and
# .rc per prefix; returns non-zero when any test failed.
#   i686-tests.sh RESULTS [ctest arguments]
# ZMBR_I686_PREFIXES="win64 win32" (the default) names the prefixes to run.
set -uo pipefail
source "$(dirname "$0")/env.sh"
source "$(dirname "$0")/wine.sh"
zmbr_wine_fixed_layout "$@"

mkdir -p "$1"
results=$(cd "$1" && pwd)
shift
status=0
# The end-to-end tests are defined in this folder of the build: CTest run
# there lists only their program's tests (each listing is a program start,
# about 2.5 s under an emulated processor).
end_to_end=tests/end-to-end
for prefix in ${ZMBR_I686_PREFIXES:-win64 win32}; do
  case $prefix in
    win64)
      # The scope goes into the results table, beside how the tests ran.
      case ${ZMBR_I686_SCOPE:-all} in
        all)
          echo "every test" >"$results/i686-win64.scope"
          zmbr_tests_in_prefix i686 win64 "$results" "$@" || status=1
          ;;
        end-to-end)
          echo "end-to-end tests" >"$results/i686-win64.scope"
          ZMBR_CTEST_DIR=$end_to_end zmbr_tests_in_prefix i686 win64 "$results" -L end_to_end "$@" ||
            status=1
          ;;
        *)
          zmbr_log "ZMBR_I686_SCOPE is \"$ZMBR_I686_SCOPE\": it takes all or end-to-end"
          exit 2
          ;;
      esac
      ;;
    win32)
      echo "end-to-end tests" >"$results/i686-win32.scope"
      ZMBR_CTEST_DIR=$end_to_end zmbr_tests_in_prefix i686 win32 "$results" -L end_to_end "$@" ||
        status=1
      ;;
    *)
      zmbr_log "ZMBR_I686_PREFIXES names \"$prefix\": it takes win64 and win32"
      exit 2
      ;;
  esac
done
exit "$status"
