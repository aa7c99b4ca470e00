#!/usr/bin/env bash
# Runs the tests of the shipped i686 build under 32-bit Wine, as on a user's
# 64-bit and 32-bit Windows:
#   win64   the end-to-end tests (with ZMBR_I686_SCOPE=all every test) in a
#           win64 prefix: a 32-bit program under WOW64, registry
#           redirection, "Program Files (x86)", the 32-bit system folder;
#           every test is not yet the default: in the emulated machine three
#           of the HTTPS reporting tests failed and one hung, for a reason not
#           yet known, and no kernel here has run them natively;
#   win32   the end-to-end tests once more in a win32 prefix (32-bit Windows).
# Needs a kernel that runs 32-bit code (this machine's or vm.sh's machine) and
# a network of its own in which the build's reporting host is 127.0.0.1
# (own-network.py --host). Writes RESULTS/i686-PREFIX.xml (JUnit), .log and
# .rc per prefix; returns non-zero when any test failed.
#   i686-tests.sh RESULTS [ctest arguments]
set -uo pipefail
source "$(dirname "$0")/env.sh"
source "$(dirname "$0")/wine.sh"

mkdir -p "$1"
results=$(cd "$1" && pwd)
shift
build="$ZMBR_OUT/build-i686"
status=0

# run_prefix ARCH [ctest arguments]
run_prefix() {
  local arch=$1 start rc
  shift
  start=$(date +%s)
  (
    export WINEARCH=$arch ZMBR_WINE_WOW64=1
    zmbr_wine_start "$ZMBR_OUT/test-wine-i686-$arch" || exit 1
    zmbr_log "i686 tests in a $arch prefix ($WINEPREFIX, display $DISPLAY)"
    cd "$build" || exit 1
    # One at a time: the tests share one prefix, its registry and the
    # installer's single-instance mutex.
    ctest --output-on-failure -j1 --output-junit "$results/i686-$arch.xml" "$@"
  ) 2>&1 | tee "$results/i686-$arch.log"
  rc=${PIPESTATUS[0]}
  echo "$rc" >"$results/i686-$arch.rc"
  zmbr_log "i686 tests in the $arch prefix: exit code $rc after $(($(date +%s) - start)) s"
  [ "$rc" = 0 ] || status=1
}

if [ "${ZMBR_I686_SCOPE:-end-to-end}" = all ]; then
  run_prefix win64 "$@"
else
  run_prefix win64 -L end_to_end "$@"
fi
run_prefix win32 -L end_to_end "$@"
exit "$status"
