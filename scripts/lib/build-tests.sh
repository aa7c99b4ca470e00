#!/usr/bin/env bash
# Runs the tests of one build, each of its Wine prefixes in turn, as on the
# users' Windows:
#   x86_64  every test in a win64 prefix (wine64);
#   i686    under 32-bit Wine: in a win64 prefix (a 32-bit program under
#           WOW64: registry redirection, "Program Files (x86)", the 32-bit
#           system folder) every test, or with SCOPE end-to-end the
#           end-to-end tests only; then the end-to-end tests once more in a
#           win32 prefix (32-bit Windows).
# The i686 build needs a kernel that runs 32-bit code, or QEMU's user-mode
# emulator for its processes (i386-emulation.py around this script). Both
# builds' tests listen on the same ports: scripts/test runs each build in a
# network of its own (own-network.py), where the i686 build's reporting host
# is 127.0.0.1.
#   build-tests.sh BUILD RESULTS WAY SCOPE [ctest arguments]
# WAY is how the tests run, for the results table ("wine64", "32-bit Wine",
# "32-bit Wine, emulated"); SCOPE is all or end-to-end. Writes
# RESULTS/BUILD-PREFIX.xml (JUnit), .log, .rc, .way, .seconds,
# .prefix-seconds and .commands per prefix (zmbr_tests_in_prefix); exit code
# non-zero when any test failed.
set -uo pipefail
source "$(dirname "$0")/env.sh"
source "$(dirname "$0")/wine.sh"

[ $# -ge 4 ] || { sed -n '2,20p' "$0" >&2; exit 2; }
build=$1 way=$3 scope=$4
mkdir -p "$2"
results=$(cd "$2" && pwd)
shift 4
case $scope in
  all | end-to-end) ;;
  *) zmbr_log "the scope is \"$scope\": it takes all or end-to-end"; exit 2 ;;
esac

# tests PREFIX SCOPE [ctest arguments]: one prefix's tests. The end-to-end
# tests are defined in one folder of the build: CTest run there lists only
# their program's tests (each listing is a program start, about 2.5 s under
# an emulated processor).
tests() {
  local prefix=$1 what=$2
  shift 2
  if [ "$what" = all ]; then
    echo "$way: every test" >"$results/$build-$prefix.way"
    zmbr_tests_in_prefix "$build" "$prefix" "$results" "$@"
  else
    echo "$way: end-to-end tests" >"$results/$build-$prefix.way"
    zmbr_ctest_dir=tests/end-to-end zmbr_tests_in_prefix "$build" "$prefix" "$results" \
      -L end_to_end "$@"
  fi
}

status=0
tests win64 "$scope" "$@" || status=1
if [ "$build" = i686 ]; then
  tests win32 end-to-end "$@" || status=1
fi
exit "$status"
