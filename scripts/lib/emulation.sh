# 32-bit programs on a kernel that runs none: QEMU's user-mode emulator
# translates each 32-bit process (i386-emulation.py hands them to it) while the
# kernel, the file system, the network and the 64-bit programs stay this
# machine's own. Sourced, not run; needs env.sh.
#
# The emulator's own binfmt_misc handler needs a kernel from 6.7 on (private
# instances); on an older kernel without 32-bit code the i686 tests do not
# run, and scripts/test says so (tests/README.md says why).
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
