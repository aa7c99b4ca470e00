# Shared settings of the project's scripts; sourced, not run.
# shellcheck shell=bash

ZMBR_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
ZMBR_OUT=${ZMBR_OUT:-$ZMBR_ROOT/out}
ZMBR_DEPS_CACHE=${ZMBR_DEPS_CACHE:-/var/cache/zmbr-deps}
export ZMBR_ROOT ZMBR_OUT ZMBR_DEPS_CACHE

# Debian's own Python, with Debian's python3-yaml and python3-jsonschema
# (scripts/install-packages): a python3 earlier on PATH may lack them.
zmbr_debian_python=/usr/bin/python3

zmbr_log() { printf '[%s] %s\n' "$(basename "$0")" "$*" >&2; }

# The dependency set of a triple, as the folder that "current" names at this
# moment: a build configured with it keeps using that set even when another
# checkout's scripts/build-deps points "current" elsewhere meanwhile.
zmbr_deps_prefix() {
  local link="$ZMBR_DEPS_CACHE/$1-w64-mingw32/current"
  readlink -f "$link" 2>/dev/null || printf '%s\n' "$link"
}

# zmbr_phase NAME COMMAND [ARGUMENTS...]: runs COMMAND and returns its exit
# code; when zmbr_phases names a file (scripts/test's table of where the time
# went), adds a line "NAME<tab>seconds" to it.
zmbr_phase() {
  local name=$1 start status=0
  shift
  start=$(date +%s.%N)
  "$@" || status=$?
  if [ -n "${zmbr_phases:-}" ]; then
    printf '%s\t%s\n' "$name" "$(zmbr_seconds_since "$start")" >>"$zmbr_phases"
  fi
  return "$status"
}

# zmbr_seconds_since START: the seconds since START (date +%s.%N), to a tenth.
zmbr_seconds_since() {
  awk -v s="$1" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f\n", e - s }'
}

# The machine set-up that every command needs: packages and dependencies.
zmbr_setup() {
  zmbr_phase "set-up: packages" "$ZMBR_ROOT/scripts/install-packages" || return 1
  zmbr_phase "set-up: dependencies" "$ZMBR_ROOT/scripts/build-deps" x86_64 i686 || return 1
  zmbr_phase "set-up: npm tools" "$ZMBR_ROOT/scripts/install-node-tools" || return 1
}

# Where scripts/install-node-tools puts the release tests' npm packages: one
# folder per lock file.
zmbr_node_tools_dir() {
  printf '%s/node-tools-%s' "$ZMBR_DEPS_CACHE" \
    "$(sha256sum "$ZMBR_ROOT/tests/release/package-lock.json" | cut -c1-12)"
}

# zmbr_build ARCH [extra cmake args...]: configures and builds one target into
# out/build-ARCH and puts the installer at out/ARCH/ZMBRClientInstaller.exe.
# The x86_64 build is the test build: it reports to the local test services.
zmbr_build() {
  local arch=$1; shift
  local build="$ZMBR_OUT/build-$arch"
  mkdir -p "$ZMBR_OUT"
  if [ "$arch" = x86_64 ]; then
    local test_text test_args
    test_text=$(zmbr_test_build_args) || return 1
    mapfile -t test_args <<<"$test_text"
    set -- "${test_args[@]}" "$@"
  else
    # The shipped build keeps its own settings; only its reporting tests'
    # HTTPS servers need the certificates.
    zmbr_test_certificates "$ZMBR_OUT/test-certificates" || return 1
    set -- "-DZMBR_TEST_CERTIFICATES=$ZMBR_OUT/test-certificates" "$@"
  fi
  # A compiler cache beside the dependencies: a run on a fresh clone compiles
  # only what changed since the last run in the same folder (both builds took
  # about 500 s of the test command's time on 2 cores, 80 s with the cache).
  # It keys each object on the compiler, its arguments, the source and the
  # headers that the compiler itself listed (depend mode: a miss runs no extra
  # preprocessor); paths inside the checkout count relative to it. The release
  # builds (scripts/release) never use it: their reproducibility test compiles
  # twice for real.
  if command -v ccache >/dev/null 2>&1; then
    set -- -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@"
  fi
  cmake -S "$ZMBR_ROOT" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$ZMBR_ROOT/cmake/toolchain-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DZMBR_DEPS_PREFIX="$(zmbr_deps_prefix "$arch")" "$@" >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log"; return 1; }
  CCACHE_DIR="$ZMBR_DEPS_CACHE/ccache" CCACHE_BASEDIR="$ZMBR_ROOT" CCACHE_MAXSIZE=3G CCACHE_DEPEND=1 \
    cmake --build "$build" -j "$(nproc)" || return 1
  mkdir -p "$ZMBR_OUT/$arch"
  cp "$build/bin/ZMBRClientInstaller.exe" "$ZMBR_OUT/$arch/ZMBRClientInstaller.exe"
}

# zmbr_test_certificates DIR: a test authority and the certificates of the
# reporting tests' HTTPS servers, made once and kept while they stay valid:
#   ca.pem          the test authority that the x86_64 build trusts
#   server.*        "localhost", from the test authority
#   wrong-name.*    another name, from the test authority
#   untrusted.*     "localhost", from an authority that nobody trusts
zmbr_test_certificates() {
  local dir=$1
  if [ -f "$dir/.done" ] && openssl x509 -checkend 86400 -noout -in "$dir/server.pem" >/dev/null 2>&1; then
    return 0
  fi
  rm -rf "$dir"
  mkdir -p "$dir"
  (
    cd "$dir"
    ca() { # NAME SUBJECT
      openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 365 \
        -subj "/CN=$2" -addext basicConstraints=critical,CA:TRUE \
        -addext keyUsage=critical,keyCertSign,cRLSign
    }
    leaf() { # NAME DNS-NAME AUTHORITY
      openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$2"
      printf 'subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$2" >"$1.ext"
      openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -CAcreateserial \
        -out "$1.pem" -days 365 -extfile "$1.ext"
    }
    ca ca "ZMBR Test Reporting Authority"
    ca other-ca "ZMBR Untrusted Authority"
    leaf server localhost ca
    leaf wrong-name wrong-name.invalid ca
    leaf untrusted localhost other-ca
  ) >"$dir.log" 2>&1 || { cat "$dir.log"; return 1; }
  touch "$dir/.done"
}

# Settings of the x86_64 build, the one the tests run: its reporting service
# is the local test one, trusted through the test authority. The shipped i686
# build keeps the defaults.
zmbr_test_build_args() {
  local dir="$ZMBR_OUT/test-certificates"
  zmbr_test_certificates "$dir" || return 1
  printf '%s\n' -DZMBR_REPORT_HOST=localhost "-DZMBR_REPORT_CA_FILE=$dir/ca.pem" \
    "-DZMBR_TEST_CERTIFICATES=$dir"
}

# Whether this machine's kernel runs 32-bit programs (IA32 emulation), unless
# ZMBR_PRETEND_NO_IA32=1 asks to behave as if it did not.
zmbr_runs_32bit() {
  [ "${ZMBR_PRETEND_NO_IA32:-}" != 1 ] && /lib/ld-linux.so.2 --version >/dev/null 2>&1
}

# The DNS name of the reporting service that build ARCH was configured with.
zmbr_report_host() {
  local host
  host=$(sed -n 's/^ZMBR_REPORT_HOST:[A-Z]*=//p' "$ZMBR_OUT/build-$1/CMakeCache.txt" 2>/dev/null)
  [ -n "$host" ] || { zmbr_log "build-$1 is not configured"; return 1; }
  printf '%s\n' "$host"
}
