#!/usr/bin/env bash
# Folder links for the end-to-end tests, made on the Linux side (Wine makes
# no junctions or symbolic links itself, but shows a link to a folder as a
# reparse point), before the tests and removed after them (a CTest fixture):
#   elsewhere/              what a link points to; must stay as it is
#   linked-tmp/tmp          -> elsewhere: the temporary files' folder is a link
#   linked-sub/res          -> elsewhere: a folder of the payload is a link
#   linked-cleanup/pic      -> elsewhere: a folder that the cleanup empties
#   linked-folder           -> elsewhere: the installation folder is a link
#   log-target/precious.log    what the symbolic log link names, its only name
#                              (Wine shows the link as a plain file of one name)
#   log-target/shared.log      what the hard link names: a second name of it
#   log-links/symbolic.log  -> log-target/precious.log
#   log-links/hard.log         a second name of log-target/shared.log
#
# Links to files are made one at a time, inside the Wine prefix's drive C,
# each to a file of its own outside the prefix that no other name shares:
#   outside/NAME.txt           "precious NAME"; must stay as it is
#   $WINEPREFIX/drive_c/PATH -> outside/NAME.txt (whatever was at PATH goes)
#
#   test-links.sh setup     STATE-DIR
#   test-links.sh cleanup   STATE-DIR
#   test-links.sh file-link STATE-DIR NAME PATH
#   test-links.sh unlink    STATE-DIR PATH     (removes the link at PATH)
set -euo pipefail

action=$1
state=$2

case $action in
  setup)
    rm -rf "$state"
    mkdir -p "$state/elsewhere/large" "$state/elsewhere/skin" "$state/linked-tmp" \
      "$state/linked-sub" "$state/linked-cleanup"
    echo "precious" >"$state/elsewhere/precious.txt"
    echo "precious banner" >"$state/elsewhere/large/banner.txt"
    echo "precious skin" >"$state/elsewhere/skin/界面配置.xml"
    ln -s "$state/elsewhere" "$state/linked-tmp/tmp"
    ln -s "$state/elsewhere" "$state/linked-sub/res"
    ln -s "$state/elsewhere" "$state/linked-cleanup/pic"
    ln -s "$state/elsewhere" "$state/linked-folder"
    mkdir -p "$state/log-target" "$state/log-links"
    echo "precious log" >"$state/log-target/precious.log"
    echo "shared log" >"$state/log-target/shared.log"
    ln -s "$state/log-target/precious.log" "$state/log-links/symbolic.log"
    ln "$state/log-target/shared.log" "$state/log-links/hard.log"
    ;;
  file-link)
    name=$3
    link="$WINEPREFIX/drive_c/$4"
    mkdir -p "$state/outside" "$(dirname "$link")"
    echo "precious $name" >"$state/outside/$name.txt"
    rm -f "$link"
    ln -s "$state/outside/$name.txt" "$link"
    ;;
  unlink)
    rm -f "$WINEPREFIX/drive_c/$3"
    ;;
  cleanup)
    rm -rf "$state"
    ;;
  *)
    echo "usage: $0 setup|cleanup STATE-DIR, file-link STATE-DIR NAME PATH, unlink STATE-DIR PATH" >&2
    exit 2
    ;;
esac
