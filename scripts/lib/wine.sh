# Wine environment of the tests and the demonstration; sourced, not run.
# Needs env.sh. Sets WINEPREFIX, DISPLAY, the zh_CN locale, and starts Xvfb
# and a persistent wineserver that zmbr_wine_stop ends.
# shellcheck shell=bash

ZMBR_WINE64=/usr/lib/wine/wine64
# The 32-bit loader (wine32:i386); it runs only where the kernel runs 32-bit
# code. Installing wine32 makes /usr/bin/wine prefer it: call loaders by path.
ZMBR_WINE32=/usr/lib/wine/wine
ZMBR_WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)

export WINEARCH=${WINEARCH:-win64} WINEDEBUG=-all

# zmbr_wine_fixed_layout "$@": called first by every script that starts Wine;
# runs the script again, once, without address-space randomisation, which its
# Wine processes inherit. Debian's wine64 is a fixed-address program at
# 0x7d000000 without a preloader, and newer kernels (6.18 here; older ones
# 32 MiB) place its brk heap anywhere in the next GiB. About one process start
# in 8000 then finds its heap over 0x7ffe0000, where Wine maps the shared user
# data page, and exits with code 1 before the program runs ("failed to map the
# shared user data", an error that WINEDEBUG=-all hides). Without
# randomisation the heap starts right after the loader, 48 MiB below it.
zmbr_wine_fixed_layout() {
  # ADDR_NO_RANDOMIZE: this run is already the second one.
  ((0x$(cat /proc/self/personality) & 0x0040000)) && return 0
  if setarch "$(uname -m)" -R true 2>/dev/null; then
    exec setarch "$(uname -m)" -R "$0" "$@"
  fi
  zmbr_log "warning: cannot turn off address-space randomisation (setarch -R);" \
    "about one Wine process start in 8000 may fail"
}

# Otherwise every shell link also writes .desktop files into $HOME.
export WINEDLLOVERRIDES=winemenubuilder.exe=d

# The users run a Chinese Windows (ANSI code page 936). Wine takes it from
# LANG, which needs the glibc locale: built into the cache, not the system.
zmbr_locale() {
  local dir="$ZMBR_DEPS_CACHE/locale"
  if [ ! -f "$dir/zh_CN.UTF-8/LC_CTYPE" ]; then
    mkdir -p "$dir"
    localedef -i zh_CN -f UTF-8 "$dir/zh_CN.UTF-8" 2>/dev/null || [ -f "$dir/zh_CN.UTF-8/LC_CTYPE" ]
  fi
  # Bash itself cannot load a locale from LOCPATH and says so; Wine can.
  { export LOCPATH="$dir" LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8; } 2>/dev/null
}

# Registry settings that a fresh prefix needs for honest window tests.
zmbr_wine_settings_reg() {
  python3 - <<'PY'
def multi_sz(*items):
    data = ("\0".join(items) + "\0\0").encode("utf-16-le")
    return "hex(7):" + ",".join(f"{b:02x}" for b in data)
link = multi_sz("wqy-microhei.ttc,WenQuanYi Micro Hei")
lines = [
    "Windows Registry Editor Version 5.00", "",
    # Without a window manager every window close otherwise waits ~2 s.
    r"[HKEY_CURRENT_USER\Software\Wine\X11 Driver]", '"Managed"="N"', "",
    # The default face of the window; GDI+ draws no text without it.
    r"[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]",
    '"微软雅黑"="WenQuanYi Micro Hei"', '"Microsoft YaHei"="WenQuanYi Micro Hei"', "",
    # A crash prints its backtrace and ends the process; Wine's crash dialog
    # would wait for a click until the test's time-out.
    r"[HKEY_CURRENT_USER\Software\Wine\WineDbg]", '"ShowCrashDialog"=dword:00000000', "",
    # System message boxes show Chinese as boxes without a linked face.
    r"[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink]",
] + [f'"{face}"={link}' for face in ("Tahoma", "MS Shell Dlg", "MS Shell Dlg 2", "Microsoft Sans Serif")] + [""]
import sys
sys.stdout.buffer.write(b"\xff\xfe" + "\r\n".join(lines).encode("utf-16-le"))
PY
}

# The loader that makes and starts a prefix of WINEARCH: a win32 prefix is
# 32-bit Windows and has no 64-bit side.
zmbr_wine_loader() {
  if [ "$WINEARCH" = win32 ]; then echo "$ZMBR_WINE32"; else echo "$ZMBR_WINE64"; fi
}

# A configured prefix, made once and kept in the cache as a template. The
# 32-bit tests need a win64 prefix with its 32-bit side (syswow64), which only
# 32-bit code (or its emulator) can make: zmbr_wine_wow64=1 asks for one.
zmbr_wine_template() {
  local version template flavour='' loader
  loader=$(zmbr_wine_loader)
  version=$("$ZMBR_WINE64" --version 2>/dev/null | tr -c 'A-Za-z0-9.\n-' _)
  if [ "$WINEARCH" = win32 ]; then
    flavour=-win32
  elif [ "${zmbr_wine_wow64:-}" = 1 ]; then
    flavour=-wow64
  fi
  template="$ZMBR_DEPS_CACHE/wine-template-$version$flavour-r2"
  if [ ! -f "$template/.done" ]; then
    local what=$WINEARCH
    [ "$flavour" = -wow64 ] && what+=", with its 32-bit side"
    zmbr_log "creating Wine prefix template ($what)"
    rm -rf "$template"
    mkdir -p "$(dirname "$template")"
    WINEPREFIX="$template" "$loader" wineboot -i >/dev/null 2>&1
    zmbr_wine_settings_reg >"$template/settings.reg"
    WINEPREFIX="$template" "$loader" regedit /S 'Z:'"${template//\//\\}"'\settings.reg' >/dev/null 2>&1
    WINEPREFIX="$template" "$ZMBR_WINESERVER" -w
    touch "$template/.done"
  fi
  printf '%s\n' "$template"
}

# zmbr_wine_start PREFIX: a fresh copy of the template at PREFIX, Xvfb and a
# persistent wineserver (about 70 ms per process start instead of 1 s).
zmbr_wine_start() {
  local prefix=$1 template
  zmbr_locale
  template=$(zmbr_wine_template)
  rm -rf "$prefix"
  mkdir -p "$(dirname "$prefix")"
  cp -a "$template" "$prefix"
  export WINEPREFIX="$prefix"

  local fifo display
  fifo=$(mktemp -u)
  mkfifo "$fifo"
  # Room for the main window at 200 %, and compositing for the tests that
  # start a compositing manager (translucent windows blended as on Windows).
  Xvfb -displayfd 3 -screen 0 1920x1080x24 +extension Composite -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  zmbr_xvfb_pid=$!
  read -r display <"$fifo"
  rm -f "$fifo"
  export DISPLAY=":$display"

  "$ZMBR_WINESERVER" -k >/dev/null 2>&1 || true
  "$ZMBR_WINESERVER" -p
  trap zmbr_wine_stop EXIT
  # Start Wine's own background processes now, with their output going
  # nowhere: started later by a test, they would inherit its output pipe and
  # keep CTest waiting for it to close long after the test has ended.
  local loader
  loader=$(zmbr_wine_loader)
  "$loader" wineboot >/dev/null 2>&1 </dev/null
  "$loader" explorer /desktop >/dev/null 2>&1 </dev/null &
}

# zmbr_tests_in_prefix BUILD WINEARCH RESULTS [ctest arguments]: the tests of
# out/build-BUILD in a fresh prefix of WINEARCH (for the i686 build a win64
# prefix has its 32-bit side); writes RESULTS/BUILD-WINEARCH.xml (JUnit), .log
# and .rc, and for the table of where the time went .seconds (the whole run),
# .prefix-seconds (the prefix and its display) and .commands (each test's
# name and command line); returns ctest's exit code. zmbr_ctest_dir=FOLDER
# (of the build) runs the tests defined there only.
zmbr_tests_in_prefix() {
  local build=$1 arch=$2 results=$3 run="$1-$2" start rc
  shift 3
  start=$(date +%s.%N)
  rm -f "$results/$run.commands"
  (
    export WINEARCH=$arch
    # Wine's own errors stay on: CTest shows a failed test's output, and a
    # process that Wine could not start otherwise fails without a word.
    export WINEDEBUG=fixme-all
    [ "$build" = i686 ] && zmbr_wine_wow64=1
    zmbr_wine_start "$ZMBR_OUT/test-wine-$run" || exit 1
    zmbr_seconds_since "$start" >"$results/$run.prefix-seconds"
    zmbr_log "$build tests in a $arch prefix ($WINEPREFIX, display $DISPLAY)"
    # zmbr_ctest_dir, a folder of the build: only the tests defined there (and
    # only their programs are run to list their tests).
    cd "$ZMBR_OUT/build-$build/${zmbr_ctest_dir:-}" || exit 1
    # One at a time: the tests share one prefix, its registry and the
    # installer's single-instance mutex.
    rm -f Testing/Temporary/LastTest.log
    ctest --output-on-failure -j1 --output-junit "$results/$run.xml" "$@"
    status=$?
    # Which program each test ran: its name line is followed by its command.
    awk '/^[0-9]+\/[0-9]+ Test: / { name = substr($0, index($0, ": ") + 2); next }
         name != "" && /^Command: / { print name "\t" substr($0, 10) } { name = "" }' \
      Testing/Temporary/LastTest.log >"$results/$run.commands" 2>/dev/null
    exit "$status"
  ) 2>&1 | tee "$results/$run.log"
  rc=${PIPESTATUS[0]}
  echo "$rc" >"$results/$run.rc"
  zmbr_seconds_since "$start" >"$results/$run.seconds"
  zmbr_log "$build tests in the $arch prefix: exit code $rc after $(cat "$results/$run.seconds") s"
  return "$rc"
}

zmbr_wine_stop() {
  [ -n "${WINEPREFIX:-}" ] && "$ZMBR_WINESERVER" -k >/dev/null 2>&1 || true
  [ -n "${zmbr_xvfb_pid:-}" ] && kill "$zmbr_xvfb_pid" 2>/dev/null || true
  zmbr_xvfb_pid=
}

# Runs a Windows program of the x86_64 build under wine64.
zmbr_wine() { "$ZMBR_WINE64" "$@"; }

# Converts a Linux path to the Windows path Wine maps it to (Z: is /).
zmbr_winpath() { printf 'Z:%s' "${1//\//\\}"; }
