# A small virtual machine that runs 32-bit programs where this machine's
# kernel cannot and QEMU's user-mode emulator cannot be set up either (a
# kernel older than 6.7: see emulation.sh); sourced, not run. Needs env.sh.
#
# Debian's own kernel (it has IA32 emulation) boots under QEMU with an
# initramfs of busybox and the 9p/overlay modules, sees the host's root file
# system read-only with a tmpfs over it, runs one command and powers off. So
# the guest runs exactly the programs, libraries and builds of the host, and
# whatever it writes is gone afterwards except in the job folder and the
# caches, which it shares writable with the host. The guest's /tmp, /run and
# /dev/shm are its own, so the folders that a job needs (the checkout, its
# builds, the dependencies) are shared into the guest at their own paths
# rather than read through the host's root: a clone under /tmp or /run, or in
# a folder with blanks in its name, is seen there too. The list of shared
# folders travels in the job folder (a blank cannot cross the kernel's command
# line).
#
# /dev/kvm on these machines is a nested module without hardware support that
# runs a guest at instruction-emulation speed, so QEMU's TCG is the default;
# ZMBR_VM_ACCEL=kvm picks KVM. TCG's "max" CPU has SMAP, which crashes 32-bit
# Wine in the guest kernel on its return to user mode: it is switched off.
# shellcheck shell=bash

ZMBR_VM_CACHE=${ZMBR_VM_CACHE:-$ZMBR_DEPS_CACHE/vm}
# Room for a Wine prefix template while it is made (a win64 one with its
# 32-bit side is 1.3 GB, a win32 one 0.6 GB) and what the tests write; a test
# prefix is an overlay over its template. The host gives only what is touched.
ZMBR_VM_MEMORY=${ZMBR_VM_MEMORY:-4096}
# Processors per machine.
ZMBR_VM_SMP=${ZMBR_VM_SMP:-$(nproc)}
ZMBR_VM_MODULES=(virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci
  netfs fscache 9pnet 9pnet_virtio 9p overlay)

# The kernel's package name, e.g. linux-image-6.1.0-58-amd64.
zmbr_vm_kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*-amd64\)$/\1/p' | head -n1
}

# Prints the folder of the kernel package's vmlinuz and the modules that the
# machine loads, downloaded once per kernel.
zmbr_vm_kernel() {
  local package=$1 kernel="$ZMBR_VM_CACHE/$1"
  if [ ! -f "$kernel/.done" ]; then
    zmbr_log "vm: fetching the machine's kernel ($package)"
    local work="$kernel.tmp"
    rm -rf "$work"
    mkdir -p "$work/deb" "$work/modules"
    if ! (cd "$work/deb" && apt-get download -q "$package") >"$work/download.log" 2>&1; then
      zmbr_log "vm: cannot download $package:"
      tail -n 5 "$work/download.log" >&2
      return 1
    fi
    dpkg-deb -x "$work/deb/"*.deb "$work/unpacked"
    cp "$work/unpacked/boot/vmlinuz-"* "$work/vmlinuz"
    local module file
    for module in "${ZMBR_VM_MODULES[@]}"; do
      file=$(find "$work/unpacked/lib/modules" -name "$module.ko" | head -n1)
      [ -n "$file" ] || { zmbr_log "vm: the kernel has no module $module"; return 1; }
      cp "$file" "$work/modules/"
    done
    rm -rf "$work/deb" "$work/download.log" "$work/unpacked" "$kernel"
    mv "$work" "$kernel"
    touch "$kernel/.done"
  fi
  printf '%s\n' "$kernel"
}

# Prints the folder holding vmlinuz and initrd.gz, made once per kernel and
# init script.
zmbr_vm_image() {
  local package init_hash image kernel
  package=$(zmbr_vm_kernel_package)
  [ -n "$package" ] || { zmbr_log "vm: no linux-image-amd64 known to apt"; return 1; }
  init_hash=$(cat "$ZMBR_ROOT/scripts/lib/vm-init.sh" /bin/busybox | sha256sum | cut -c1-12)
  image="$ZMBR_VM_CACHE/$package-$init_hash"
  if [ ! -f "$image/.done" ]; then
    kernel=$(zmbr_vm_kernel "$package") || return 1
    zmbr_log "vm: making the machine's initramfs"
    local work="$image.tmp" module
    rm -rf "$work"
    mkdir -p "$work/initramfs"/{bin,dev,proc,sys,modules}
    for module in "${ZMBR_VM_MODULES[@]}"; do
      cp "$kernel/modules/$module.ko" "$work/initramfs/modules/"
      echo "$module" >>"$work/initramfs/modules.order"
    done
    cp "$kernel/vmlinuz" "$work/vmlinuz"
    cp /bin/busybox "$work/initramfs/bin/busybox"
    install -m 0755 "$ZMBR_ROOT/scripts/lib/vm-init.sh" "$work/initramfs/init"
    (cd "$work/initramfs" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1) >"$work/initrd.gz"
    rm -rf "$work/initramfs" "$image"
    mv "$work" "$image"
    touch "$image/.done"
  fi
  printf '%s\n' "$image"
}

# zmbr_vm_run JOB-FOLDER [--share FOLDER | --view FOLDER ...] COMMAND
# [ARGUMENTS...]: runs COMMAND in the guest, in the current folder, with the
# current exported environment, and returns its exit code. The guest's console
# (the command's output) goes to stdout. Each FOLDER appears in the guest at
# its own path, wherever it lies (also below /tmp or /run, which the guest has
# of its own, or with blanks in its path): --share writable, for caches that
# outlive the machine; --view read-only, with what the guest writes there kept
# in its memory. What the guest writes survives only in JOB-FOLDER and the
# --share FOLDERs. The current folder must be one of them (or lie in one) or
# on the host's root file system.
zmbr_vm_run() {
  local job=$1 image accel share_args=() index=1 how folder mounts
  shift
  mkdir -p "$job"
  job=$(cd "$job" && pwd)
  # QEMU's option syntax doubles a comma inside a value.
  share_args+=(-virtfs "local,path=${job//,/,,},mount_tag=share0,security_model=none,multidevs=remap")
  mounts=$(printf 'share0\tjob\t%s' "$job")
  while [ "${1:-}" = --share ] || [ "${1:-}" = --view ]; do
    [ "$1" = --share ] && how=rw || how=ro
    mkdir -p "$2"
    folder=$(cd "$2" && pwd)
    case $folder in *$'\n'* | *$'\t'*) zmbr_log "vm: cannot share $folder"; return 1 ;; esac
    share_args+=(-virtfs "local,path=${folder//,/,,},mount_tag=share$index,security_model=none,multidevs=remap")
    mounts+=$(printf '\nshare%s\t%s\t%s' "$index" "$how" "$folder")
    index=$((index + 1))
    shift 2
  done
  image=$(zmbr_vm_image) || return 1
  rm -f "$job/exit-code"
  # A folder before the folders inside it: sorted by path, with the tab and
  # its way of sharing in front kept out of the order.
  printf '%s\n' "$mounts" | LC_ALL=C sort -t$'\t' -k3,3 >"$job/mounts"
  {
    echo 'set -e'
    # Everything exported, except what belongs to this machine's session.
    export -p | grep -Ev '^declare -x (DISPLAY|XAUTHORITY|SSH_[A-Z_]*|TERM|SHLVL|OLDPWD|_)='
    printf 'cd %q\n' "$PWD"
    echo 'set +e'
    # Through a pipe: on the console, a terminal, Wine would draw its own
    # console with escape sequences instead of passing the output on.
    printf '%q ' "$@"
    printf '2>&1 </dev/null | cat\nexit "${PIPESTATUS[0]}"\n'
  } >"$job/command.sh"

  accel=${ZMBR_VM_ACCEL:-tcg}
  local cpu=max,-smap
  [ "$accel" = kvm ] && cpu=host
  # TCG (QEMU 7.2) keys the code it has translated by virtual address as well:
  # with randomised address layouts every process translated its libraries
  # anew (python3 -c pass took 5.4 s, 2.1 s with fixed layouts). This machine
  # runs tests only, so its layouts are fixed (norandmaps).
  # The console stays out of the terminal's control: no monitor, no signals.
  qemu-system-x86_64 -machine q35 -accel "$accel" -cpu "$cpu" -smp "$ZMBR_VM_SMP" -m "$ZMBR_VM_MEMORY" \
    -display none -vga none -monitor none -no-reboot -nodefaults \
    -chardev stdio,id=console,signal=off -serial chardev:console \
    -kernel "$image/vmlinuz" -initrd "$image/initrd.gz" \
    -append "console=ttyS0 quiet loglevel=3 panic=-1 norandmaps" \
    -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
    "${share_args[@]}" \
    </dev/null | sed -u 's/\r$//'
  if [ ! -f "$job/exit-code" ]; then
    zmbr_log "vm: the machine ended without the command's exit code"
    return 1
  fi
  return "$(cat "$job/exit-code")"
}

# zmbr_i686_tests_in_vm RESULTS [ctest arguments]: scripts/lib/i686-tests.sh
# in the machine, in a network of its own where the i686 build's reporting
# host is the machine itself: a machine per Wine prefix (win64, win32; or
# those in ZMBR_I686_PREFIXES), side by side, each with its share of the
# processors. The Wine prefix templates, which only a kernel that runs 32-bit
# code can make (a win64 prefix's 32-bit side comes from 32-bit processes),
# are made there once and kept in the VM cache. Each machine's console goes
# to stdout, its lines marked with its prefix.
#
# Measured on one 2-core machine, whole runs: side by side with a processor
# each 1763 s, one after the other with both processors 2028 s (each test
# took about 1.7 times as long side by side; one machine keeps its two
# processors only about 75 % busy). Side by side with two processors each
# took three times as long. ZMBR_VM_SIDE_BY_SIDE=0 runs them one after the
# other.
zmbr_i686_tests_in_vm() {
  local results=$1 host views prefixes prefix smp side_by_side=0 pids=() status=0
  shift
  host=$(zmbr_report_host i686) || return 1
  zmbr_vm_image >/dev/null || return 1
  mkdir -p "$ZMBR_VM_CACHE/wine" "$results"
  results=$(cd "$results" && pwd)
  prefixes=(${ZMBR_I686_PREFIXES:-win64 win32})
  # The checkout, its builds and the dependencies at their own paths,
  # wherever they lie: the guest's /tmp and /run are its own.
  views=(--view "$ZMBR_ROOT")
  [[ $ZMBR_OUT/ = "$ZMBR_ROOT"/* ]] || views+=(--view "$ZMBR_OUT")
  views+=(--view "$ZMBR_DEPS_CACHE")
  smp=$ZMBR_VM_SMP
  # The marker tells the summary how the machines' times add up.
  rm -f "$results/vm.side-by-side"
  if [ "${ZMBR_VM_SIDE_BY_SIDE:-1}" = 1 ] && [ "${#prefixes[@]}" -gt 1 ]; then
    side_by_side=1
    smp=$(((ZMBR_VM_SMP + ${#prefixes[@]} - 1) / ${#prefixes[@]}))
    echo "${#prefixes[@]}" >"$results/vm.side-by-side"
  fi
  for prefix in "${prefixes[@]}"; do
    (
      export ZMBR_WINE_TEMPLATES="$ZMBR_VM_CACHE/wine" ZMBR_WINE_PREFIX_OVERLAY=1
      export ZMBR_I686_PREFIXES=$prefix ZMBR_VM_SMP=$smp
      # Emulated, a TLS handshake with the test servers takes about a second
      # (the first of a process two to five), so the HTTPS reporting tests run
      # into the sender's fixed 2 s limit here, in either build; and the other
      # test programs would add about 16 minutes. The end-to-end tests are
      # what runs here unless asked.
      export ZMBR_I686_SCOPE=${ZMBR_I686_SCOPE:-end-to-end}
      cd "$ZMBR_ROOT"
      command=(python3 "$ZMBR_ROOT/scripts/lib/own-network.py" --host "$host=127.0.0.1"
        "$ZMBR_ROOT/scripts/lib/i686-tests.sh" "$results" "$@")
      zmbr_vm_run "$results/vm-$prefix" "${views[@]}" --share "$results" \
        --share "$ZMBR_VM_CACHE/wine" "${command[@]}" 2>&1 | sed -u "s/^/[vm $prefix] /"
      exit "${PIPESTATUS[0]}"
    ) &
    if [ "$side_by_side" = 1 ]; then
      pids+=($!)
    else
      wait "$!" || status=1
    fi
  done
  for pid in "${pids[@]}"; do
    wait "$pid" || status=1
  done
  return "$status"
}
