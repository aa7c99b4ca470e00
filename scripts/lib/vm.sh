# A small virtual machine that runs 32-bit programs where this machine's
# kernel cannot; sourced, not run. Needs env.sh.
#
# Debian's own kernel (it has IA32 emulation) boots under QEMU with an
# initramfs of busybox and the 9p/overlay modules, sees the host's root file
# system read-only with a tmpfs over it, runs one command and powers off. So
# the guest runs exactly the programs, libraries and builds of the host, and
# whatever it writes is gone afterwards except in the job folder, which it
# shares writable with the host. The guest's /tmp, /run and /dev/shm are its
# own: hand it no paths below them.
#
# /dev/kvm on these machines is a nested module without hardware support that
# runs a guest at instruction-emulation speed, so QEMU's TCG is the default;
# ZMBR_VM_ACCEL=kvm picks KVM. TCG's "max" CPU has SMAP, which crashes 32-bit
# Wine in the guest kernel on its return to user mode: it is switched off.
# shellcheck shell=bash

ZMBR_VM_CACHE=${ZMBR_VM_CACHE:-$ZMBR_DEPS_CACHE/vm}
# Room for both Wine prefixes, copied into the machine's memory (a win64 one
# with its 32-bit side is 1.3 GB, a win32 one 0.6 GB), and what the tests write.
ZMBR_VM_MEMORY=${ZMBR_VM_MEMORY:-6144}
ZMBR_VM_MODULES=(virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci
  netfs fscache 9pnet 9pnet_virtio 9p overlay)

# The kernel's package name, e.g. linux-image-6.1.0-58-amd64.
zmbr_vm_kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*-amd64\)$/\1/p' | head -n1
}

# Prints the folder holding vmlinuz and initrd.gz, made once per kernel and
# init script.
zmbr_vm_image() {
  local package init_hash image
  package=$(zmbr_vm_kernel_package)
  [ -n "$package" ] || { zmbr_log "vm: no linux-image-amd64 known to apt"; return 1; }
  init_hash=$(cat "$ZMBR_ROOT/scripts/lib/vm-init.sh" /bin/busybox | sha256sum | cut -c1-12)
  image="$ZMBR_VM_CACHE/$package-$init_hash"
  if [ ! -f "$image/.done" ]; then
    zmbr_log "vm: making the machine's kernel and initramfs ($package)"
    local work="$image.tmp"
    rm -rf "$work"
    mkdir -p "$work/deb" "$work/initramfs"/{bin,dev,proc,sys,modules}
    if ! (cd "$work/deb" && apt-get download -q "$package") >"$work/download.log" 2>&1; then
      zmbr_log "vm: cannot download $package:"
      tail -n 5 "$work/download.log" >&2
      return 1
    fi
    dpkg-deb -x "$work/deb/"*.deb "$work/kernel"
    cp "$work/kernel/boot/vmlinuz-"* "$work/vmlinuz"
    local module file
    for module in "${ZMBR_VM_MODULES[@]}"; do
      file=$(find "$work/kernel/lib/modules" -name "$module.ko" | head -n1)
      [ -n "$file" ] || { zmbr_log "vm: the kernel has no module $module"; return 1; }
      cp "$file" "$work/initramfs/modules/"
      echo "$module" >>"$work/initramfs/modules.order"
    done
    cp /bin/busybox "$work/initramfs/bin/busybox"
    install -m 0755 "$ZMBR_ROOT/scripts/lib/vm-init.sh" "$work/initramfs/init"
    (cd "$work/initramfs" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1) >"$work/initrd.gz"
    rm -rf "$work/deb" "$work/download.log" "$work/kernel" "$work/initramfs"
    rm -rf "$image"
    mv "$work" "$image"
    touch "$image/.done"
  fi
  printf '%s\n' "$image"
}

# zmbr_vm_run JOB-FOLDER [--share FOLDER ...] COMMAND [ARGUMENTS...]: runs
# COMMAND in the guest, in the current folder, with the current exported
# environment, and returns its exit code. The guest's console (the command's
# output) goes to stdout. What the guest writes survives only in JOB-FOLDER
# and the shared FOLDERs.
zmbr_vm_run() {
  local job=$1 image accel shares share_args=() index=1
  shift
  mkdir -p "$job"
  job=$(cd "$job" && pwd)
  shares=$job
  share_args+=(-virtfs "local,path=$job,mount_tag=share0,security_model=none,multidevs=remap")
  while [ "${1:-}" = --share ]; do
    mkdir -p "$2"
    shares+=",$(cd "$2" && pwd)"
    share_args+=(-virtfs "local,path=$2,mount_tag=share$index,security_model=none,multidevs=remap")
    index=$((index + 1))
    shift 2
  done
  image=$(zmbr_vm_image) || return 1
  rm -f "$job/exit-code"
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
  # The console stays out of the terminal's control: no monitor, no signals.
  qemu-system-x86_64 -machine q35 -accel "$accel" -cpu "$cpu" -smp "$(nproc)" -m "$ZMBR_VM_MEMORY" \
    -display none -vga none -monitor none -no-reboot -nodefaults \
    -chardev stdio,id=console,signal=off -serial chardev:console \
    -kernel "$image/vmlinuz" -initrd "$image/initrd.gz" \
    -append "console=ttyS0 quiet loglevel=3 panic=-1 zmbr.shares=$shares" \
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
# host is the machine itself. The Wine prefix templates, which only a kernel
# that runs 32-bit code can make (a win64 prefix's 32-bit side comes from
# 32-bit processes), are made there once and kept in the VM cache.
zmbr_i686_tests_in_vm() {
  local results=$1 host
  shift
  host=$(zmbr_report_host i686) || return 1
  mkdir -p "$ZMBR_VM_CACHE/wine"
  (
    export ZMBR_WINE_TEMPLATES="$ZMBR_VM_CACHE/wine"
    # Emulated, a TLS handshake with the test servers takes about a second
    # (the first of a process two to five), so the HTTPS reporting tests run
    # into the sender's fixed 2 s limit here, in either build; and the other
    # test programs would add about 16 minutes. The end-to-end tests are what
    # runs here unless asked.
    export ZMBR_I686_SCOPE=${ZMBR_I686_SCOPE:-end-to-end}
    zmbr_vm_run "$results" --share "$ZMBR_VM_CACHE/wine" \
      python3 "$ZMBR_ROOT/scripts/lib/own-network.py" --host "$host=127.0.0.1" \
      "$ZMBR_ROOT/scripts/lib/i686-tests.sh" "$results" "$@"
  )
}
