# Shared settings of the project's scripts; sourced, not run.
# shellcheck shell=bash

ZMBR_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
ZMBR_OUT=${ZMBR_OUT:-$ZMBR_ROOT/out}
ZMBR_DEPS_CACHE=${ZMBR_DEPS_CACHE:-/var/cache/zmbr-deps}
export ZMBR_ROOT ZMBR_OUT ZMBR_DEPS_CACHE

zmbr_log() { printf '[%s] %s\n' "$(basename "$0")" "$*" >&2; }

zmbr_deps_prefix() { printf '%s/%s-w64-mingw32/current' "$ZMBR_DEPS_CACHE" "$1"; }

# The machine set-up that every command needs: packages and dependencies.
zmbr_setup() {
  "$ZMBR_ROOT/scripts/install-packages"
  "$ZMBR_ROOT/scripts/build-deps" x86_64 i686
}

# zmbr_build ARCH [extra cmake args...]: configures and builds one target into
# out/build-ARCH and puts the installer at out/ARCH/ZMBRClientInstaller.exe.
zmbr_build() {
  local arch=$1; shift
  local build="$ZMBR_OUT/build-$arch"
  mkdir -p "$ZMBR_OUT"
  cmake -S "$ZMBR_ROOT" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$ZMBR_ROOT/cmake/toolchain-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DZMBR_DEPS_PREFIX="$(zmbr_deps_prefix "$arch")" "$@" >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log"; return 1; }
  cmake --build "$build" -j "$(nproc)" || return 1
  mkdir -p "$ZMBR_OUT/$arch"
  cp "$build/bin/ZMBRClientInstaller.exe" "$ZMBR_OUT/$arch/ZMBRClientInstaller.exe"
}
