#!/usr/bin/env bash
# Makes the signed update package of a build: stages its install folder (the
# program, the audio decoder module, the tdlib/ and offline-asr/ resources
# and the bundle-type mark "tarball"), packs it as a gzip'd tar and signs it
# with minisign (prehashed) using the secret key the caller gives.
#
# Usage: scripts/package.sh --key <minisign secret key file>
#          (a build without OV_UPDATER_PUBKEY trusts <build>/updater/updater.key)
#          [--build <build folder, default build/release>]
#          [--out <package, default <build>/dist/orvella-desktop-<version>-linux-x86_64.tar.gz>]
#          [--trusted-comment <text>]
#
# Writes <package> and <package>.minisig, and prints the release document's
# "url" file name and "signature" (the Base64 of the signature file). An
# encrypted key makes minisign ask for its password. Set SOURCE_DATE_EPOCH
# for a reproducible package.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"

build="$root/build/release"
key=""
out=""
comment=""
while (($#)); do
  case "$1" in
    --key) key="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --trusted-comment) comment="$2"; shift 2 ;;
    *) echo "package.sh: unknown argument '$1'" >&2; exit 2 ;;
  esac
done
if [ -z "$key" ]; then
  echo "package.sh: --key <minisign secret key file> is required" >&2
  exit 2
fi
bin="$build/bin"
for item in orvella-desktop libov-audio-decoder.so tdlib/libtdjson.so offline-asr; do
  if [ ! -e "$bin/$item" ]; then
    echo "package.sh: $bin/$item is missing (build the tree first)" >&2
    exit 2
  fi
done
version="$(sed -n 's/.*kBuildVersion = "\(.*\)";/\1/p' "$build/generated/version/build_version.h")"
[ -n "$version" ] || version="$(sed -n 's/.*kPackageVersion = "\(.*\)";/\1/p' "$build/generated/version/build_version.h")"
[ -n "$out" ] || out="$build/dist/orvella-desktop-$version-linux-x86_64.tar.gz"
mkdir -p "$(dirname "$out")"

staging="$(mktemp -d "${TMPDIR:-/tmp}/ov-package.XXXXXX")"
trap 'rm -rf "$staging"' EXIT
chmod 0755 "$staging"
install -m 0755 "$bin/orvella-desktop" "$bin/libov-audio-decoder.so" "$staging/"
# Resources as regular files and folders (links in the build tree followed).
cp -RL "$bin/tdlib" "$bin/offline-asr" "$staging/"
chmod -R u=rwX,go=rX "$staging/tdlib" "$staging/offline-asr"
printf 'tarball\n' >"$staging/bundle-type"

mtime="@${SOURCE_DATE_EPOCH:-$(date +%s)}"
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="$mtime" \
  -czf "$out.tmp" -C "$staging" .
mv "$out.tmp" "$out"

sign=(minisign -S -s "$key" -m "$out" -x "$out.minisig")
[ -z "$comment" ] || sign+=(-t "$comment")
"${sign[@]}" >/dev/null

echo "package: $out"
echo "version: $version"
echo "signature: $(base64 -w0 "$out.minisig")"
