#!/usr/bin/env bash
# Extra Wine drives of the end-to-end tests, made before them and removed
# after them (a CTest fixture):
#   S:  a plain folder, the "second drive" of an installation elsewhere
#   T:  a small tmpfs that holds the installer's temporary files but not the
#       extracted client as well, so that the disk fills up during extraction
#
#   test-drives.sh setup   STATE-DIR LARGE-ARCHIVE LIBRARY
#   test-drives.sh cleanup STATE-DIR
# Needs WINEPREFIX (scripts/test sets it) and root rights for the mount.
set -euo pipefail

action=$1
state=$2
: "${WINEPREFIX:?WINEPREFIX is not set: run the tests through scripts/test}"
dosdevices="$WINEPREFIX/dosdevices"
second="$state/second-drive"
full="$state/full-drive"

cleanup() {
  rm -f "$dosdevices/s:" "$dosdevices/t:"
  if mountpoint -q "$full" 2>/dev/null; then
    umount "$full"
  fi
  rm -rf "$state"
}

case $action in
  setup)
    archive=$3
    library=$4
    cleanup
    mkdir -p "$second" "$full"
    # Room for the two temporary files and 16 MiB more: the extraction of the
    # large payload (about 48 MiB) runs out of space in its middle.
    size=$(($(stat -c %s "$archive") + $(stat -c %s "$library") + 16 * 1024 * 1024))
    if ! mount -t tmpfs -o "size=$size,mode=0755" zmbr-e2e-full "$full"; then
      echo "cannot mount a tmpfs at $full (the tests need root rights)" >&2
      exit 1
    fi
    ln -sfn "$second" "$dosdevices/s:"
    ln -sfn "$full" "$dosdevices/t:"
    echo "S: -> $second, T: -> tmpfs of $size bytes at $full"
    ;;
  cleanup)
    cleanup
    ;;
  *)
    echo "usage: $0 setup|cleanup STATE-DIR [LARGE-ARCHIVE LIBRARY]" >&2
    exit 2
    ;;
esac
