#!/bin/busybox sh
# The init of the 32-bit test machine (see vm.sh): mounts the host's root file
# system read-only with a tmpfs over it, runs the job's command in it and
# powers off. The command's exit code lands in the job folder.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t devtmpfs dev /dev
mount -t proc proc /proc
mount -t sysfs sys /sys
for module in $(cat /modules.order); do
  insmod "/modules/$module.ko" || echo "vm: cannot load $module" >&2
done

fail() {
  echo "vm: $*" >&2
  poweroff -f
}

job=$(sed -n 's/.*zmbr.shares=\([^ ,]*\).*/\1/p' /proc/cmdline)
mkdir -p /lower /rw /newroot
mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=262144 hostroot /lower ||
  fail "cannot mount the host's root"
# Half of the memory by default; the Wine prefixes need more than that.
mount -t tmpfs -o size=80% rw /rw
mkdir -p /rw/upper /rw/work
mount -t overlay overlay -o lowerdir=/lower,upperdir=/rw/upper,workdir=/rw/work /newroot ||
  fail "cannot mount the overlay"
mount -t proc proc /newroot/proc
mount -t sysfs sys /newroot/sys
mount -t devtmpfs dev /newroot/dev
mkdir -p /newroot/dev/pts /newroot/dev/shm
mount -t devpts devpts /newroot/dev/pts
mount -t tmpfs shm /newroot/dev/shm
mount -t tmpfs tmp /newroot/tmp
mount -t tmpfs run /newroot/run
# Last: the shared folders may lie below one of the file systems above. The
# job folder is share0; the others are caches that outlive the machine.
index=0
for folder in $(sed -n 's/.*zmbr.shares=\([^ ]*\).*/\1/p' /proc/cmdline | tr , ' '); do
  mkdir -p "/newroot$folder"
  mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 "share$index" "/newroot$folder" ||
    fail "cannot mount the shared folder $folder"
  index=$((index + 1))
done
ip link set lo up

echo "vm: up after $(cut -d' ' -f1 /proc/uptime) s" >&2
chroot /newroot /bin/bash "$job/command.sh"
echo $? >"/newroot$job/exit-code"
sync
poweroff -f
