#!/usr/bin/env bash
# Runs the tests of the shipped i686 build under 32-bit Wine, as on a user's
# 64-bit and 32-bit Windows:
#   win64   the end-to-end tests (with ZMBR_I686_SCOPE=all every test) in a
#           win64 prefix: a 32-bit program under WOW64, registry
#           redirection, "Program Files (x86)", the 32-bit system folder;
#           every test is not yet the default: in the emulated machine two
#           HTTPS reporting tests failed and a third timed out, for a reason
#           not yet known, and no kernel here has run them natively;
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
status=0
if [ "${ZMBR_I686_SCOPE:-end-to-end}" = all ]; then
  zmbr_tests_in_prefix i686 win64 "$results" "$@" || status=1
else
  zmbr_tests_in_prefix i686 win64 "$results" -L end_to_end "$@" || status=1
fi
zmbr_tests_in_prefix i686 win32 "$results" -L end_to_end "$@" || status=1
exit "$status"
