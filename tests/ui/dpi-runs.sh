#!/usr/bin/env bash
# Runs the scaled-window tests of main_window_tests, and the accessibility
# test whose locations must follow the scale, once per screen DPI (96, 120,
# 144, 168, 192, 240, 288: 100 to 300 %; at 175 % the windows draw at 150 %
# on a screen whose own metrics are at 175 %): Wine reads its LogPixels
# setting when a process starts, so each DPI gets a process of its own. Another test
# program's tests are named by FILTER. A compositing manager runs on the
# display meanwhile, so that the layered windows' soft shadows are blended
# as on Windows and the screenshots show them.
#   dpi-runs.sh WINE-LOADER MAIN-WINDOW-TESTS-EXE [FILTER]
# WINE-LOADER: the build's Wine loader (wine64, or the 32-bit wine).
# Needs WINEPREFIX and DISPLAY (scripts/test sets them) and xcompmgr.
set -euo pipefail

wine=$1
exe=$2
filter=${3:-'ScaledMainWindowTest.*:AccessibilityTest.TheFirstPageInBothViews:Scales/ScaledLayoutTest.*'}
: "${WINEPREFIX:?WINEPREFIX is not set: run the tests through scripts/test}"
: "${DISPLAY:?DISPLAY is not set: run the tests through scripts/test}"

set_dpi() {
  "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null
  "$wine" reg add 'HKCC\Software\Fonts' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null
}

compositor=
finish() {
  set_dpi 96 || true
  if [ -n "$compositor" ]; then
    kill "$compositor" 2>/dev/null || true
    wait "$compositor" 2>/dev/null || true
  fi
}
trap finish EXIT

extensions=$(xdpyinfo -queryExtensions 2>/dev/null || true)
if ! grep -q Composite <<<"$extensions"; then
  echo "the display has no Composite extension" >&2
  exit 1
fi
xcompmgr >/dev/null 2>&1 &
compositor=$!

failed=0
for dpi in 96 120 144 168 192 240 288; do
  echo "--- screen at $dpi DPI"
  set_dpi "$dpi"
  kill -0 "$compositor" || { echo "xcompmgr is not running" >&2; exit 1; }
  if ! ZMBR_TEST_DPI=$dpi "$wine" "$exe" --gtest_filter="$filter" </dev/null; then
    failed=1
  fi
done
exit $failed
