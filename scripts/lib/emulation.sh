# 32-bit programs on a kernel that runs none: QEMU's user-mode emulator
# translates each 32-bit process (i386-emulation.py hands them to it) while the
# kernel, the file system, the network and the 64-bit programs stay this
# machine's own. Sourced, not run; needs env.sh.
#
# Measured on a 2-core machine: a program start under 32-bit Wine about 0.8 s
# (1.3 s in vm.sh's machine, which emulates a whole computer), the end-to-end
# tests of a win32 prefix 280 s (about 770 s in the machine, where the HTTPS
# reporting tests also ran into the sender's 2 s limit; emulated they pass).
# shellcheck shell=bash

# Bookworm's QEMU 7.2 keeps a flag per guest page and updates them one by one:
# Wine reserves most of its 32-bit address space at start, in ever smaller
# pieces where the emulator's own mappings are in the way, and each Wine
# process took about 70 s before it ran. QEMU 8 keeps ranges; the backports
# suite carries a current one, statically linked. Only its i386 emulator is
# taken, into the cache; the machine's own packages and sources stay as they
# are.
ZMBR_QEMU_USER_SUITE=${ZMBR_QEMU_USER_SUITE:-bookworm-backports}

# Prints the path of the i386 emulator, downloaded once (apt checks the
# archive's signature as for every package).
zmbr_qemu_i386() {
  local dir="$ZMBR_DEPS_CACHE/qemu-user" uri version work
  if [ -x "$dir/current/qemu-i386" ]; then
    printf '%s\n' "$dir/current/qemu-i386"
    return 0
  fi
  # The machine's own Debian archive, for the suite that it does not list.
  uri=$(apt-get indextargets --format '$(REPO_URI)' 'Release: bookworm' 'Created-By: Packages' 2>/dev/null |
    head -n1)
  [ -n "$uri" ] || { zmbr_log "emulation: apt lists no bookworm archive"; return 1; }
  work="$dir/download"
  rm -rf "$work"
  mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/deb"
  printf 'deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] %s %s main\n' \
    "$uri" "$ZMBR_QEMU_USER_SUITE" >"$work/sources.list"
  local apt_options=(-o "Dir::Etc::SourceList=$work/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o APT::Sandbox::User=root)
  zmbr_log "emulation: fetching QEMU's user-mode emulator ($ZMBR_QEMU_USER_SUITE)"
  if ! apt-get "${apt_options[@]}" update >"$work/apt.log" 2>&1 ||
    ! version=$(apt-cache "${apt_options[@]}" show "qemu-user/$ZMBR_QEMU_USER_SUITE" 2>>"$work/apt.log" |
      sed -n 's/^Version: //p' | head -n1) || [ -z "$version" ] ||
    ! (cd "$work/deb" && apt-get "${apt_options[@]}" download "qemu-user/$ZMBR_QEMU_USER_SUITE") \
      >>"$work/apt.log" 2>&1; then
    zmbr_log "emulation: cannot download qemu-user from $ZMBR_QEMU_USER_SUITE:"
    tail -n 5 "$work/apt.log" >&2
    return 1
  fi
  dpkg-deb --fsys-tarfile "$work/deb/"*.deb | tar -x -C "$work" ./usr/bin/qemu-i386 || return 1
  version=$(printf '%s' "$version" | tr -c 'A-Za-z0-9.+~-' _)
  rm -rf "${dir:?}/$version"
  mkdir -p "$dir/$version"
  mv "$work/usr/bin/qemu-i386" "$dir/$version/qemu-i386"
  rm -rf "$work"
  ln -sfn "$version" "$dir/current"
  printf '%s\n' "$dir/current/qemu-i386"
}

# Whether 32-bit programs run here under the emulator: its private handler
# can be registered (a kernel from 6.7 on) and a 32-bit program runs with it.
zmbr_i386_emulation_works() {
  local qemu
  qemu=$(zmbr_qemu_i386) || return 1
  python3 "$ZMBR_ROOT/scripts/lib/i386-emulation.py" "$qemu" /lib/ld-linux.so.2 --version >/dev/null
}

# zmbr_i686_tests_emulated RESULTS [ctest arguments]: scripts/lib/i686-tests.sh
# with its 32-bit processes emulated, in a network of its own where the i686
# build's reporting host is this machine. The end-to-end tests only, unless
# ZMBR_I686_SCOPE says otherwise, as in vm.sh's machines: every test of a
# prefix takes about three times as long as its end-to-end tests (natively
# 155 s against 48 s), which 2 cores cannot afford here.
zmbr_i686_tests_emulated() {
  local results=$1 qemu host
  shift
  qemu=$(zmbr_qemu_i386) || return 1
  host=$(zmbr_report_host i686) || return 1
  ZMBR_I686_SCOPE=${ZMBR_I686_SCOPE:-end-to-end} \
    python3 "$ZMBR_ROOT/scripts/lib/i386-emulation.py" "$qemu" \
    python3 "$ZMBR_ROOT/scripts/lib/own-network.py" --host "$host=127.0.0.1" \
    "$ZMBR_ROOT/scripts/lib/i686-tests.sh" "$results" "$@"
}
