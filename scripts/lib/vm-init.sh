#!/bin/busybox sh
# The init of the 32-bit test machine (see vm.sh): mounts the host's root file
# system read-only with a tmpfs over it, then the folders that the host shares
# at their own paths, runs the job's command in it and powers off. The
# command's exit code lands in the job folder.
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

p9() { # TAG FOLDER [OPTIONS]
  mount -t 9p -o "trans=virtio,version=9p2000.L,msize=262144${3:+,$3}" "$1" "$2"
}

# The job folder (share0) says which folders come where: a folder's path may
# hold blanks, which the kernel's command line could not carry.
mkdir -p /job /lower /rw /newroot
p9 share0 /job || fail "cannot mount the job folder"
p9 hostroot /lower ro,cache=loose || fail "cannot mount the host's root"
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

# Last: the shared folders may lie below one of the file systems above (the
# guest's /tmp and /run are its own), and the list names a folder before the
# folders inside it. One line each: TAG, HOW, PATH, separated by tabs.
#   job  the job folder (share0), writable;
#   rw   a cache that outlives the machine, writable;
#   ro   the host's folder read-only, with this machine's writes in memory.
job=
index=0
tab=$(printf '\t')
while IFS="$tab" read -r tag how folder; do
  [ -n "$folder" ] || continue
  index=$((index + 1))
  mkdir -p "/newroot$folder" || fail "cannot make $folder"
  case $how in
    job)
      mount -o bind /job "/newroot$folder" || fail "cannot mount the job folder at $folder"
      job=$folder
      ;;
    rw)
      p9 "$tag" "/newroot$folder" || fail "cannot mount the shared folder $folder"
      ;;
    ro)
      mkdir -p "/lower$index" "/rw/upper$index" "/rw/work$index"
      p9 "$tag" "/lower$index" ro,cache=loose || fail "cannot mount the shared folder $folder"
      mount -t overlay overlay \
        -o "lowerdir=/lower$index,upperdir=/rw/upper$index,workdir=/rw/work$index" \
        "/newroot$folder" || fail "cannot mount the overlay of $folder"
      ;;
    *) fail "unknown way \"$how\" for $folder" ;;
  esac
done </job/mounts
[ -n "$job" ] || fail "the job folder has no place"
ip link set lo up

echo "vm: up after $(cut -d' ' -f1 /proc/uptime) s" >&2
chroot /newroot /bin/bash "$job/command.sh"
echo $? >/job/exit-code
sync
poweroff -f
