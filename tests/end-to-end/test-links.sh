#!/usr/bin/env bash
# Folder links for the end-to-end tests, made on the Linux side (Wine makes
# no junctions or symbolic links itself, but shows a link to a folder as a
# reparse point), before the tests and removed after them (a CTest fixture):
#   elsewhere/              what a link points to; must stay as it is
#   linked-tmp/tmp          -> elsewhere: the temporary files' folder is a link
#   linked-sub/res          -> elsewhere: a folder of the payload is a link
#   linked-cleanup/pic      -> elsewhere: a folder that the cleanup empties
#   linked-folder           -> elsewhere: the installation folder is a link
#   log-target/precious.log    what the log links name; must stay as it is
#   log-links/symbolic.log  -> log-target/precious.log
#   log-links/hard.log         a second name of log-target/precious.log
#
#   test-links.sh setup   STATE-DIR
#   test-links.sh cleanup STATE-DIR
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
    ln -s "$state/log-target/precious.log" "$state/log-links/symbolic.log"
    ln "$state/log-target/precious.log" "$state/log-links/hard.log"
    ;;
  cleanup)
    rm -rf "$state"
    ;;
  *)
    echo "usage: $0 setup|cleanup STATE-DIR" >&2
    exit 2
    ;;
esac
