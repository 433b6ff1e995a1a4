#!/usr/bin/env bash
# Makes the signed update package of a build: stages its install folder
# orvella-desktop/ (the program, the audio decoder module, the tdlib/ and
# offline-asr/ resources, the bundle-type mark "tarball" and installed-files,
# the list of everything in the folder), packs that one folder as a gzip'd
# tar and signs it with minisign (prehashed) using the secret key the caller
# gives. The signature's trusted comment carries the package's file name and
# the build's version ("timestamp:<t>\tfile:<name>\tversion:<version>"): the
# client installs a package only when its signed version is the release
# document's and newer than its own.
#
# Usage: scripts/package.sh --key <minisign secret key file>
#          (a build without OV_UPDATER_PUBKEY trusts <build>/updater/updater.key)
#          [--build <build folder, default build/release>]
#          [--out <package, default <build>/dist/orvella-desktop-<version>-linux-x86_64.tar.gz>]
#
# Writes <package> and <package>.minisig, and prints the release document's
# "url" file name, "version" and "signature" (the Base64 of the signature
# file). An encrypted key makes minisign ask for its password. Set
# SOURCE_DATE_EPOCH for a reproducible package.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"

build="$root/build/release"
key=""
out=""
while (($#)); do
  case "$1" in
    --key) key="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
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
folder="$staging/orvella-desktop"
mkdir -m 0755 "$folder"
install -m 0755 "$bin/orvella-desktop" "$bin/libov-audio-decoder.so" "$folder/"
# Resources as regular files and folders (links in the build tree followed).
cp -RL "$bin/tdlib" "$bin/offline-asr" "$folder/"
chmod -R u=rwX,go=rX "$folder/tdlib" "$folder/offline-asr"
printf 'tarball\n' >"$folder/bundle-type"
# The list of what the package installs: the updater replaces the folder only
# while it holds nothing else, and removes an old install by its list.
list="$(cd "$folder" && { printf 'installed-files\n'; find . -mindepth 1 \( -type d -printf '%P/\n' \) -o -printf '%P\n'; } | LC_ALL=C sort)"
if printf '%s\n' "$list" | grep -q '[[:cntrl:]]'; then
  echo "package.sh: a file name in $bin holds a control character" >&2
  exit 2
fi
printf 'orvella-desktop installed files 1\n%s\n' "$list" >"$folder/installed-files"
chmod 0644 "$folder/bundle-type" "$folder/installed-files"

epoch="${SOURCE_DATE_EPOCH:-$(date +%s)}"
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" \
  -czf "$out.tmp" -C "$staging" orvella-desktop
mv "$out.tmp" "$out"

name="$(basename "$out")"
comment="$(printf 'timestamp:%s\tfile:%s\tversion:%s' "$epoch" "$name" "$version")"
minisign -S -s "$key" -m "$out" -x "$out.minisig" -t "$comment" >/dev/null

echo "package: $out"
echo "version: $version"
echo "signature: $(base64 -w0 "$out.minisig")"
