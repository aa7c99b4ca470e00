#!/usr/bin/env bash
# Tests of scripts/release, run by ctest from the x86_64 build:
#   release-tests.sh CASE STATE_DIR
# CASE is one of:
#   clone          (fixture) clone A of this checkout, an earlier release (a
#                  small client of its own, an earlier version) and the
#                  default release with a patch from it
#   reproducible   clone B elsewhere, later, another zone and user: same bytes
#                  of the installer and the patch; no build-machine path in
#                  either
#   bad-input      each bad input: exit code, one line, nothing written
#   signed         a signed i686 release of the sample client with a patch
#                  from the earlier release: verify, sums, release manifests,
#                  bill of materials, untouched sections and payload, the
#                  package manager's manifests and the deployment summary
#   signed-installs the same release path for x86_64 (its own sample client),
#                  signed, with a patch from an x86_64 release of the earlier
#                  client: the deployment summary's commands install and
#                  uninstall it silently under Wine, and so does the signed
#                  patch over the earlier release
set -euo pipefail
case_name=$1
state=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib/env.sh"
# The clones' scripts use their own out/ folders, not this checkout's.
export -n ZMBR_OUT

clone_a="$state/clone-a/tree"
# The earlier release that the patches start from, and the patch's name.
earlier="$state/earlier/unsigned/ZMBRClientInstaller.exe"
earlier_version=7.20.1103.0
config_version() { # the version of clone A's configuration
  python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["BaseInfo"]["Version"])' \
    "$clone_a/resources/installation_configure.json"
}
patch_name() { printf 'ZMBRClientPatch-%s-%s.exe' "$earlier_version" "$(config_version)"; }
failures=0
check() { # DESCRIPTION COMMAND...: counts a failed check and goes on
  local what=$1; shift
  if "$@"; then
    printf 'ok: %s\n' "$what"
  else
    printf 'FAILED: %s\n' "$what"
    failures=$((failures + 1))
  fi
}
finish() {
  printf '%s: %d failed check(s)\n' "$case_name" "$failures"
  [ "$failures" = 0 ]
}

# A clone of this checkout with its uncommitted changes to tracked files, so
# that what is tested is what is in the working tree.
make_clone() { # DEST
  rm -rf "$1"
  mkdir -p "$(dirname "$1")"
  git clone --quiet --no-hardlinks "$ZMBR_ROOT" "$1"
  local patch="$1.patch"
  (cd "$ZMBR_ROOT" && git diff HEAD --binary) >"$patch"
  [ ! -s "$patch" ] || (cd "$1" && git apply "$patch")
  # The clones' own out/ folders share the machine's dependency cache.
}

# Fails, naming the offset, when FILE holds NEEDLE as UTF-8 or as UTF-16LE.
lacks_text() { # FILE NEEDLE
  python3 - "$1" "$2" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
needle = sys.argv[2]
for form in (needle.encode(), needle.encode("utf-16-le")):
    at = data.find(form)
    if at >= 0:
        print(f"{needle!r} at offset {at}")
        sys.exit(1)
PY
}

case $case_name in
clone)
  make_clone "$clone_a"
  cd "$clone_a"
  # The earlier version's client: the sample client's files, its data file
  # changed in a few places (a delta), a program of its own (carried whole)
  # and a file that the next version drops.
  earlier_payload="$state/earlier-payload"
  rm -rf "$earlier_payload" "$state/earlier"
  cp -a sample-client/files "$earlier_payload"
  cmake -DOUTPUT="$earlier_payload/data/nodes.dat" -P sample-client/make-sample-data.cmake
  python3 -c 'import sys
data = bytearray(open(sys.argv[1], "rb").read())
for at in (1000, 400000, 900000):
    data[at:at + 8] = b"EARLIER!"
open(sys.argv[1], "wb").write(data)' "$earlier_payload/data/nodes.dat"
  echo 'the earlier client' >"$earlier_payload/talvin.exe"
  echo 'dropped by the next version' >"$earlier_payload/dropped.txt"
  TZ=UTC scripts/release --version "$earlier_version" --payload "$earlier_payload" \
    --out "$state/earlier" >"$state/earlier.log" 2>&1 || { cat "$state/earlier.log"; exit 1; }
  TZ=UTC scripts/release --patch-from "$earlier" >"$state/clone-a.log" 2>&1 ||
    { cat "$state/clone-a.log"; exit 1; }
  date +%s >"$state/clone-a.time"
  cat "$state/clone-a.log"
  ;;

reproducible)
  # Another folder (at another depth), at least a second
  # later, in another time zone, as another user where this runs as root.
  clone_b="$state/elsewhere/b/tree"
  sleep 1
  make_clone "$clone_b"
  # The same earlier installer, where clone B's user can read it.
  cp "$earlier" "$state/elsewhere/earlier.exe"
  run_as=()
  if [ "$(id -u)" = 0 ]; then
    chown -R nobody:nogroup "$state/elsewhere"
    run_as=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
  fi
  (
    cd "$clone_b"
    env -i PATH="$PATH" HOME=/nonexistent USER=nobody LOGNAME=nobody TZ=Asia/Shanghai \
      LANG=zh_CN.UTF-8 ZMBR_DEPS_CACHE="$ZMBR_DEPS_CACHE" "${run_as[@]}" scripts/release \
      --patch-from "$state/elsewhere/earlier.exe"
  ) >"$state/clone-b.log" 2>&1 || { cat "$state/clone-b.log"; exit 1; }
  a="$clone_a/out/release/unsigned/ZMBRClientInstaller.exe"
  b="$clone_b/out/release/unsigned/ZMBRClientInstaller.exe"
  patch_a="$clone_a/out/release/unsigned/$(patch_name)"
  patch_b="$clone_b/out/release/unsigned/$(patch_name)"
  check "clone B was built at least a second after clone A" \
    test "$(stat -c %Y "$b")" -gt "$(cat "$state/clone-a.time")"
  check "the two unsigned installers are the same bytes" cmp "$a" "$b"
  check "the two unsigned patch installers are the same bytes" cmp "$patch_a" "$patch_b"
  check "the two SHA256SUMS are the same bytes" \
    cmp "$clone_a/out/release/SHA256SUMS" "$clone_b/out/release/SHA256SUMS"
  check "the two release manifests are the same bytes" \
    cmp "$clone_a/out/release/unsigned/release-manifest.json" \
    "$clone_b/out/release/unsigned/release-manifest.json"
  check "the two bills of materials are the same bytes" \
    cmp "$clone_a/out/release/sbom.cdx.json" "$clone_b/out/release/sbom.cdx.json"
  check "the two deployment summaries and manifests are the same bytes" \
    diff -r --exclude=unsigned --exclude='*.exe' --exclude=sbom.cdx.json \
    "$clone_a/out/release" "$clone_b/out/release"
  # This machine's folders (the clones, the checkout, the cache, the temporary
  # folder, the home folder) and the folder each lies in. They end in a slash:
  # "/root" alone is also the end of an XML tag.
  needles=()
  for folder in "$clone_a" "$clone_b" "$ZMBR_ROOT" "$ZMBR_DEPS_CACHE" \
      "$(realpath "$ZMBR_DEPS_CACHE")" "$(dirname "$(mktemp -u)")" "$HOME"; do
    needles+=("$folder/")
    [ "$(dirname "$folder")" = / ] || needles+=("$(dirname "$folder")/")
  done
  mapfile -t needles < <(printf '%s\n' "${needles[@]}" | sort -u)
  for needle in "${needles[@]}"; do
    check "the installer holds no '$needle'" lacks_text "$a" "$needle"
    check "the patch installer holds no '$needle'" lacks_text "$patch_a" "$needle"
  done
  finish
  ;;

bad-input)
  cd "$clone_a"
  scratch="$state/bad-input"
  rm -rf "$scratch"
  mkdir -p "$scratch/empty" "$scratch/no-client/sub"
  echo data >"$scratch/no-client/sub/file.txt"
  mkdir -p "$scratch/linked-file" "$scratch/linked-folder"
  echo client >"$scratch/linked-file/talvin.exe"
  ln -s /etc/hostname "$scratch/linked-file/hostname"
  echo client >"$scratch/linked-folder/talvin.exe"
  ln -s /etc "$scratch/linked-folder/etc"
  printf '[1]' >"$scratch/not-object.json"
  printf '{"BaseInfo": 5}' >"$scratch/section-type.json"
  printf '{"BaseInfo": {"Version": "1.2.3.4"}, "InstallationConfig": {"ShortcutName": "\xff\xfe"}}' \
    >"$scratch/bad-utf8.json"
  printf '{"BaseInfo": {"Version": "1.2.3.4"}, "InstallationConfig": {"PreDeletedFiles": [{}]}}' \
    >"$scratch/bad-element.json"
  printf '{"BaseInfo": {"Version": "7.20"}}' >"$scratch/short-version.json"
  printf '{"BaseInfo": {"Version": "1.2.3.4"}' >"$scratch/truncated.json"
  : >"$scratch/empty.json"
  echo 'not a key' >"$scratch/garbage.p12"
  echo right >"$scratch/right.pass"
  echo wrong >"$scratch/wrong.pass"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$scratch/k.key" -out "$scratch/k.pem" \
    -days 2 -subj /CN=bad-input >/dev/null 2>&1
  openssl pkcs12 -export -inkey "$scratch/k.key" -in "$scratch/k.pem" \
    -passout "file:$scratch/right.pass" -out "$scratch/key.p12"
  # Earlier installers that no patch can start from: the release's own patch
  # installer, a Windows program that is no installer, a file that is no
  # program; and a configuration of another product for the release itself.
  echo 'MZ but no program' >"$scratch/not-a-program.exe"
  python3 -c 'import json, sys
config = json.load(open(sys.argv[1], encoding="utf-8"))
config["InstallationConfig"]["RegSubKeyUninstall"] = "AnotherProduct"
json.dump(config, open(sys.argv[2], "w", encoding="utf-8"), ensure_ascii=False)' \
    resources/installation_configure.json "$scratch/other-product.json"
  checker=out/release-work/checker-x86_64/bin/check_installation_configure.exe

  # name | expected message part | arguments (tab-separated)
  while IFS='|' read -r name expected args; do
    [ -n "$name" ] || continue
    out="$scratch/out-$name"
    IFS=$'\t' read -r -a argv <<<"$args"
    status=0
    scripts/release "${argv[@]}" --out "$out" >"$scratch/$name.stdout" 2>"$scratch/$name.stderr" ||
      status=$?
    check "$name: exit code 1 (was $status)" test "$status" = 1
    # Besides progress lines ("[release] ..."), one error line.
    check "$name: one error line" test "$(grep -c '^release: error: ' "$scratch/$name.stderr")" = 1
    check "$name: nothing else but progress" \
      test "$(grep -vc -e '^release: error: ' -e '^\[release\] ' "$scratch/$name.stderr")" = 0
    check "$name: the error says '$expected'" \
      grep -q -- "^release: error: .*$expected" "$scratch/$name.stderr"
    check "$name: nothing on standard output" test ! -s "$scratch/$name.stdout"
    check "$name: nothing written" test ! -e "$out"
    check "$name: nothing built" bash -c '! grep -q "^\[release\] building" "$1"' _ "$scratch/$name.stderr"
    grep -v '^\[release\] ' "$scratch/$name.stderr" | sed 's/^/    /'
  done <<EOF
missing-folder|client folder not found|--payload	$scratch/none
empty-folder|client folder is empty|--payload	$scratch/empty
link-to-a-file|holds a link|--payload	$scratch/linked-file
link-to-a-folder|holds a link|--payload	$scratch/linked-folder
missing-config|configuration not readable|--config	$scratch/none.json
empty-config|configuration is empty|--config	$scratch/empty.json
not-an-object|parser rejects|--config	$scratch/not-object.json
section-of-another-type|parser rejects|--config	$scratch/section-type.json
invalid-utf8|parser rejects|--config	$scratch/bad-utf8.json
array-element|parser rejects|--config	$scratch/bad-element.json
truncated-json|parser rejects|--config	$scratch/truncated.json
config-version-short|is not four numbers|--config	$scratch/short-version.json
version-three-parts|not four numbers|--version	1.2.3
version-five-parts|not four numbers|--version	1.2.3.4.5
version-too-large|not four numbers|--version	1.2.3.65536
version-letters|not four numbers|--version	a.b.c.d
version-empty-part|not four numbers|--version	1..2.3
key-missing|signing key not readable|--sign	$scratch/none.p12	--sign-pass-file	$scratch/right.pass
key-garbage|cannot open the signing key|--sign	$scratch/garbage.p12	--sign-pass-file	$scratch/right.pass
wrong-pass-phrase|cannot open the signing key|--sign	$scratch/key.p12	--sign-pass-file	$scratch/wrong.pass
pass-file-missing|pass phrase file not readable|--sign	$scratch/key.p12	--sign-pass-file	$scratch/none.pass
key-without-pass|--sign needs --sign-pass-file|--sign	$scratch/key.p12
package-id-one-part|package identifier is not|--package-id	Zembra
package-id-blank|package identifier is not|--package-id	Zembra.Zembra Acc
package-id-slash|package identifier is not|--package-id	Zembra.a/b
installer-url-http|not an https:// URL|--installer-url	http://www.zembra.net/ZMBRClientInstaller.exe
publisher-url-not-url|not an https:// URL|--publisher-url	www.zembra.net
patch-from-missing|earlier installer not readable|--patch-from	$scratch/none.exe
patch-from-not-a-program|no installer of this product|--patch-from	$scratch/not-a-program.exe
patch-from-no-installer|no installer of this product (no configuration)|--patch-from	$checker
patch-from-a-patch|is a patch installer|--patch-from	out/release/unsigned/$(patch_name)
patch-from-same-version|is the same version|--version	$earlier_version	--patch-from	$earlier
patch-from-newer|newer than 7.20.1102.0|--version	7.20.1102.0	--patch-from	$earlier
patch-from-other-product|installs 'Zembra加速器', not 'AnotherProduct'|--config	$scratch/other-product.json	--patch-from	$earlier
EOF

  # A client without talvin.exe is only warned about: the release is made.
  out="$scratch/out-no-client"
  status=0
  scripts/release --payload "$scratch/no-client" --out "$out" >"$scratch/no-client.stdout" \
    2>"$scratch/no-client.stderr" || status=$?
  check "no talvin.exe: the release is made" test "$status" = 0
  check "no talvin.exe: one warning line" \
    test "$(grep -c '^release: warning: .*talvin.exe' "$scratch/no-client.stderr")" = 1
  check "no talvin.exe: the installer is written" test -s "$out/unsigned/ZMBRClientInstaller.exe"
  finish
  ;;

signed | signed-installs)
  cd "$clone_a"
  arch=i686
  [ "$case_name" = signed ] || arch=x86_64
  scratch="$state/$case_name"
  rm -rf "$scratch"
  mkdir -p "$scratch"
  out="$scratch/out"
  # A throw-away code-signing authority and a key it certifies.
  (
    cd "$scratch"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
      -subj "/CN=ZMBR Test Code Signing Authority" \
      -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
    openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/CN=ZMBR Test Publisher"
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >signer.ext
    openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
      -extfile signer.ext -out signer.pem
    printf 'test pass phrase\n' >signer.pass
    openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem \
      -passout file:signer.pass -out signer.p12
  ) >"$scratch/ca.log" 2>&1 || { cat "$scratch/ca.log"; exit 1; }

  # The i686 release packs the sample client that clone A's default release
  # built, given as a folder, with a patch from the earlier release. The
  # x86_64 one packs its own sample client: its Uninstall.exe is a 64-bit
  # program, which the deployment summary's uninstall command runs under
  # wine64 on every kernel. Its patch starts from an x86_64 release of the
  # earlier client, made here, as a patch starts from the release of its
  # own architecture.
  sample="$clone_a/out/release-work/build-$arch/sample-client-payload"
  signed_patch="$out/$(patch_name)" unsigned_patch="$out/unsigned/$(patch_name)"
  patches=("$signed_patch" "$unsigned_patch")
  from=$earlier payload=(--payload "$sample")
  if [ "$arch" = x86_64 ]; then
    from="$scratch/earlier/unsigned/ZMBRClientInstaller.exe" payload=()
    ZMBR_RELEASE_ARCH=$arch TZ=UTC scripts/release --version "$earlier_version" \
      --payload "$state/earlier-payload" --out "$scratch/earlier" >"$scratch/earlier.log" 2>&1 ||
      { cat "$scratch/earlier.log"; exit 1; }
  fi
  payload+=(--patch-from "$from")
  ZMBR_RELEASE_ARCH=$arch scripts/release "${payload[@]}" --sign "$scratch/signer.p12" \
    --sign-pass-file "$scratch/signer.pass" --out "$out" \
    --installer-url https://downloads.example/zmbr/ZMBRClientInstaller.exe >"$scratch/release.stdout" \
    2>"$scratch/release.stderr" || { cat "$scratch/release.stderr"; exit 1; }
  cat "$scratch/release.stderr"
  signed="$out/ZMBRClientInstaller.exe"
  unsigned="$out/unsigned/ZMBRClientInstaller.exe"
  deployment=("$out/deployment.json" "$out/winget/Zembra.ZembraAccelerator.yaml"
    "$out/winget/Zembra.ZembraAccelerator.installer.yaml"
    "$out/winget/Zembra.ZembraAccelerator.locale.zh-CN.yaml")
  check "the last lines name what was written" \
    diff <(sort "$scratch/release.stdout") \
    <(printf '%s\n' "$signed" "$unsigned" "$out/release-manifest.json" \
      "$out/unsigned/release-manifest.json" "$out/SHA256SUMS" "$out/sbom.cdx.json" \
      "${deployment[@]}" "${patches[@]}" | sort)
  check "osslsigncode verify passes against the test authority" \
    osslsigncode verify -CAfile "$scratch/ca.pem" -in "$signed"
  check "the signature is SHA-256" bash -c \
    'osslsigncode verify -CAfile "$1" -in "$2" 2>&1 | grep -qi "Message digest algorithm *: *SHA256"' \
    _ "$scratch/ca.pem" "$signed"
  check "verification fails against another authority" bash -c \
    '! osslsigncode verify -CAfile /etc/ssl/certs/ca-certificates.crt -in "$1" >/dev/null 2>&1' _ "$signed"
  for patch in "${patches[@]}"; do
    check "$(basename "$(dirname "$patch")")/$(basename "$patch") is written" test -s "$patch"
  done
  check "osslsigncode verify passes for the patch installer" \
    osslsigncode verify -CAfile "$scratch/ca.pem" -in "$signed_patch"
  check "the unsigned patch installer is unsigned" bash -c \
    '! osslsigncode verify -CAfile "$1" -in "$2" >/dev/null 2>&1' _ "$scratch/ca.pem" "$unsigned_patch"
  check "SHA256SUMS matches" bash -c 'cd "$1" && sha256sum --quiet -c SHA256SUMS' _ "$out"
  sums=(ZMBRClientInstaller.exe deployment.json release-manifest.json sbom.cdx.json
    unsigned/ZMBRClientInstaller.exe unsigned/release-manifest.json
    winget/Zembra.ZembraAccelerator.{installer.yaml,locale.zh-CN.yaml,yaml}
    "$(patch_name)" "unsigned/$(patch_name)")
  check "SHA256SUMS lists every file but itself" \
    diff <(awk '{print $2}' "$out/SHA256SUMS" | LC_ALL=C sort) <(printf '%s\n' "${sums[@]}" | LC_ALL=C sort)
  check "the manifests and the deployment summary describe the signed installer, every exit code" \
    "$zmbr_debian_python" "$here/check-manifests.py" "$out" "$signed" "$ZMBR_ROOT/README.md" \
    "$ZMBR_ROOT/engine/InstallOutcome.h" "$here/winget-schema-1.10.0"
  check "the installer's address is the one given" \
    grep -qx '  InstallerUrl: https://downloads.example/zmbr/ZMBRClientInstaller.exe' \
    "$out/winget/Zembra.ZembraAccelerator.installer.yaml"
  node_tools=$(zmbr_node_tools_dir)
  check "the bill of materials passes the CycloneDX strict JSON validator" \
    env NODE_PATH="$node_tools/node_modules" node "$here/validate-sbom.cjs" "$out/sbom.cdx.json"
  # The installer carries a signed uninstaller and a signed 7-Zip library;
  # the unsigned one carries them as built.
  inner="$scratch/inner"
  for which in signed unsigned; do
    mkdir -p "$inner/$which"
    installer=$signed
    [ "$which" = signed ] || installer=$unsigned
    7zz e -tPE -y -o"$inner/$which" "$installer" \
      .rsrc/IQP/IQP_PACKAGE .rsrc/IQP/IQP_DLL_7Z >/dev/null
    7zz e -y -o"$inner/$which" "$inner/$which/IQP_PACKAGE" Uninstall.exe >/dev/null
    # The library is carried as a zlib stream of it.
    python3 -c 'import sys, zlib; open(sys.argv[2], "wb").write(zlib.decompress(open(sys.argv[1], "rb").read()))' \
      "$inner/$which/IQP_DLL_7Z" "$inner/$which/7zxa.dll"
  done
  for file in Uninstall.exe 7zxa.dll; do
    check "the carried $file is signed by the test authority" \
      osslsigncode verify -CAfile "$scratch/ca.pem" -in "$inner/signed/$file"
    check "the unsigned installer carries $file unsigned" bash -c \
      'test -s "$2" && ! osslsigncode verify -CAfile "$1" -in "$2" >/dev/null 2>&1' \
      _ "$scratch/ca.pem" "$inner/unsigned/$file"
  done
  # Each release manifest lists what went into the installer beside it: the
  # signed one the signed uninstaller, the unsigned one the client as built.
  version=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["BaseInfo"]["Version"])' \
    "$clone_a/resources/installation_configure.json")
  check "the signed installer's release manifest lists its payload" \
    python3 "$here/check-release-manifest.py" "$out/release-manifest.json" \
    "$clone_a/out/release-work/signed-inputs/payload" "$version"
  check "the unsigned installer's release manifest lists its payload" \
    python3 "$here/check-release-manifest.py" "$out/unsigned/release-manifest.json" "$sample" "$version"
  build="$clone_a/out/release-work/build-$arch"
  check "the bill of materials names every library linked, with version and licence" \
    python3 "$here/check-sbom.py" "$out/sbom.cdx.json" "$build" "$sample" "$arch" "$unsigned" \
    "$inner/unsigned/IQP_PACKAGE" "$unsigned_patch" "$signed_patch"
  # The outer signature, added last, changes nothing of the image it signs.
  check "payload and every section untouched by the signature" \
    python3 "$here/check-signed-pe.py" "$clone_a/out/release-work/signed-inputs/ZMBRClientInstaller.exe" \
    "$signed" "$inner/signed/IQP_PACKAGE"
  if [ "$arch" = i686 ]; then
    check "the unsigned installer of a given sample folder equals the default release's" \
      cmp "$unsigned" "$clone_a/out/release/unsigned/ZMBRClientInstaller.exe"
    check "so does its unsigned patch installer" \
      cmp "$unsigned_patch" "$clone_a/out/release/unsigned/$(patch_name)"
  fi
  # Each patch leads to what the full installer beside it installs: the
  # signed one to the signed uninstaller.
  for which in signed unsigned; do
    patch=$signed_patch manifest="$out/release-manifest.json"
    [ "$which" = signed ] || patch=$unsigned_patch manifest="$out/unsigned/release-manifest.json"
    check "the $which patch's new files are the $which installer's" \
      python3 "$here/check-patch-description.py" "$patch" "$manifest" "$from"
  done
  if [ "$arch" = x86_64 ]; then
    # The x86_64 installer, from the same release path and signed the same
    # way, installs and uninstalls with the deployment summary's commands, as
    # a management tool runs them: wine64 runs on every kernel. So does the
    # signed patch, over the earlier release installed silently.
    source "$ZMBR_ROOT/scripts/lib/wine.sh"
    export WINEPREFIX="$scratch/wine"
    cp -a "$(zmbr_wine_template)" "$WINEPREFIX"
    deployment_command() { # KEY: its words, split as Windows splits them
      "$zmbr_debian_python" "$here/check-manifests.py" command "$out/deployment.json" "$1"
    }
    mapfile -d '' -t install < <(deployment_command installCommand)
    mapfile -d '' -t uninstall < <(deployment_command uninstallCommand)
    installed="$WINEPREFIX/drive_c/Program Files (x86)/zmbr"
    # run_installer WHAT FOLDER LOG WORDS...: one silent run in FOLDER (as a
    # tool runs it in the package's content), checked for exit code 0.
    run_installer() {
      local what=$1 folder=$2 log=$3 status=0
      shift 3
      (cd "$folder" && timeout 300 "$ZMBR_WINE64" "$@") >"$scratch/$log" 2>&1 </dev/null || status=$?
      "$ZMBR_WINESERVER" -w || true
      check "$what ($*) ends with exit code 0 (was $status)" test "$status" = 0
    }
    # installed_then_uninstalled HOW: the signed client is installed byte for
    # byte and detected; the uninstall command removes it.
    installed_then_uninstalled() {
      check "$1: every client file is installed, byte for byte" bash -c '
        cd "$1" && find . -type f | while read -r f; do cmp -s "$f" "$2/$f" || { echo "differs: $f"; exit 1; }; done' \
        _ "$clone_a/out/release-work/signed-inputs/payload" "$installed"
      check "$1: the detection rule finds the installation; its entry is the manifest's" \
        "$zmbr_debian_python" "$here/check-manifests.py" installed "$WINEPREFIX" "$out"
      run_installer "$1: the uninstall command" "$out" "uninstall-$1.log" "${uninstall[@]}"
      check "$1: the client is gone" test ! -e "$installed/talvin.exe"
      check "$1: the detection rule no longer finds it" bash -c \
        '! "$1" "$2" installed "$3" "$4"' _ "$zmbr_debian_python" "$here/check-manifests.py" "$WINEPREFIX" "$out"
    }
    run_installer "the install command" "$out" install.log "${install[@]}"
    installed_then_uninstalled "full installer"
    run_installer "the earlier release" "$(dirname "$from")" install-earlier.log ZMBRClientInstaller.exe /s
    check "the earlier release is installed" test -s "$installed/dropped.txt"
    run_installer "the signed patch" "$out" install-patch.log "$(patch_name)" /s
    check "the patch removed the file that the earlier release had and this one lacks" \
      test ! -e "$installed/dropped.txt"
    installed_then_uninstalled "patch"
    "$ZMBR_WINESERVER" -k || true
  fi
  finish
  ;;

*)
  echo "unknown case $case_name" >&2
  exit 2
  ;;
esac
