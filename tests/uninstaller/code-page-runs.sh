#!/usr/bin/env bash
# Runs the uninstaller's code-page test in fresh Wine prefixes made in other
# locales: Japanese (ANSI code page 932) and German (1252). Wine takes the
# ANSI code page from LANG, and a prefix made in a locale is a Windows set up
# in that language, as a machine whose "uninstall.dat" was written there.
#   code-page-runs.sh WINE-LOADER UNINSTALLER-TESTS-EXE WORK-FOLDER
# The prefixes (about 700 MB each) live in WORK-FOLDER while they run.
set -euo pipefail

wine=$1
exe=$2
work=$3
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
# A win64 prefix is made by the 64-bit loader, whichever build runs in it.
maker=$wine
[ "${WINEARCH:-win64}" = win32 ] || maker=/usr/lib/wine/wine64

mkdir -p "$work/locale"
failed=0
for entry in ja_JP:932 de_DE:1252; do
  locale=${entry%%:*}
  code_page=${entry##*:}
  echo "--- a prefix in $locale (ANSI code page $code_page)"
  if [ ! -f "$work/locale/$locale.UTF-8/LC_CTYPE" ]; then
    localedef -i "$locale" -f UTF-8 "$work/locale/$locale.UTF-8" 2>/dev/null ||
      [ -f "$work/locale/$locale.UTF-8/LC_CTYPE" ]
  fi
  prefix="$work/prefix-$code_page"
  rm -rf "$prefix"
  rc=0
  (
    export WINEPREFIX="$prefix" LOCPATH="$work/locale" LANG="$locale.UTF-8" LC_ALL="$locale.UTF-8"
    # Wine's background processes get no pipe of the test's: CTest would
    # wait for them to close it.
    "$maker" wineboot -i >/dev/null 2>&1 </dev/null
    status=0
    ZMBR_EXPECTED_ACP=$code_page "$wine" "$exe" --gtest_filter='UninstallDataCodePage.*' \
      </dev/null || status=$?
    "$wineserver" -k >/dev/null 2>&1 || true
    "$wineserver" -w >/dev/null 2>&1 || true
    exit "$status"
  ) || rc=$?
  rm -rf "$prefix"
  [ "$rc" = 0 ] || failed=1
done
exit $failed
