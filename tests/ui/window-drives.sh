#!/usr/bin/env bash
# Extra Wine drive of the main window's tests, made before them and removed
# after them (a CTest fixture):
#   U:  a 1 MiB tmpfs, far too small for the installation
#
#   window-drives.sh setup|cleanup STATE-DIR
# Needs WINEPREFIX (scripts/test sets it) and root rights for the mount.
set -euo pipefail

action=$1
state=$2
: "${WINEPREFIX:?WINEPREFIX is not set: run the tests through scripts/test}"
small="$state/small-drive"

cleanup() {
  rm -f "$WINEPREFIX/dosdevices/u:"
  if mountpoint -q "$small" 2>/dev/null; then
    umount "$small"
  fi
  rm -rf "$state"
}

case $action in
  setup)
    cleanup
    mkdir -p "$small"
    if ! mount -t tmpfs -o size=1m,mode=0755 zmbr-window-small "$small"; then
      echo "cannot mount a tmpfs at $small (the tests need root rights)" >&2
      exit 1
    fi
    ln -sfn "$small" "$WINEPREFIX/dosdevices/u:"
    echo "U: -> tmpfs of 1 MiB at $small"
    ;;
  cleanup)
    cleanup
    ;;
  *)
    echo "usage: $0 setup|cleanup STATE-DIR" >&2
    exit 2
    ;;
esac
