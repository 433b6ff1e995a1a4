#!/usr/bin/env bash
# Registers the client with the desktop as the handler of its two link schemes
# (orvella:, ovpay:): writes resources/orvella-desktop.desktop with its Exec
# line pointing at the given binary into $XDG_DATA_HOME/applications (default
# ~/.local/share/applications), installs the program icon at each of its
# seven sizes (16 to 256 pixels) into the hicolor theme there, then refreshes
# the desktop database and makes the entry the default handler of both
# schemes when update-desktop-database and xdg-mime are available (quietly
# skipped otherwise).
#
# --uninstall takes all of that away again: the entry, the seven icons, and
# the two default-handler lines in $XDG_CONFIG_HOME/mimeapps.list (default
# ~/.config) while they still name this entry.
#
# Usage: install-desktop-entry.sh <path of the orvella-desktop binary>
#        install-desktop-entry.sh --uninstall
set -euo pipefail

usage() {
  echo "usage: install-desktop-entry.sh <path of the orvella-desktop binary> | --uninstall" >&2
  exit 2
}
if [ "$#" -ne 1 ] || [ -z "$1" ]; then
  usage
fi
here="${BASH_SOURCE[0]%/*}"
[ "$here" = "${BASH_SOURCE[0]}" ] && here=.
root="$(cd "$here/.." && pwd)"
template="$root/resources/orvella-desktop.desktop"
entry_name="orvella-desktop.desktop"
schemes=(orvella ovpay)
icon_sizes=(16 24 32 48 64 128 256)

data_home="${XDG_DATA_HOME:-}"
case "$data_home" in
  /*) ;;
  *) data_home="${HOME:?HOME is not set}/.local/share" ;;
esac
config_home="${XDG_CONFIG_HOME:-}"
case "$config_home" in
  /*) ;;
  *) config_home="${HOME:?HOME is not set}/.config" ;;
esac
apps="$data_home/applications"

# The installed icon of one size, and the file of the tree it comes from.
icon_path() { printf '%s' "$data_home/icons/hicolor/$1x$1/apps/orvella-desktop.png"; }
icon_source() {
  if [ "$1" = 256 ]; then
    printf '%s' "$root/resources/icons/128x128@2x.png"
  else
    printf '%s' "$root/resources/icons/$1x$1.png"
  fi
}

refresh_database() {
  if command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database -q "$apps" >/dev/null 2>&1 || true
  fi
}

if [ "$1" = "--uninstall" ]; then
  rm -f "$apps/$entry_name"
  for size in "${icon_sizes[@]}"; do
    rm -f "$(icon_path "$size")"
  done
  mimeapps="$config_home/mimeapps.list"
  if [ -f "$mimeapps" ]; then
    # Only the lines that still make this entry the handler; another
    # program's choice made since stays.
    temp="$mimeapps.orvella-desktop.$$"
    pattern="^x-scheme-handler/(orvella|ovpay)=${entry_name//./\\.};?$"
    grep -Ev "$pattern" "$mimeapps" >"$temp" || true
    cat "$temp" >"$mimeapps"
    rm -f "$temp"
  fi
  [ -d "$apps" ] && refresh_database
  exit 0
fi
case "$1" in
  -*) usage ;;
esac

binary="$1"
case "$binary" in
  /*) ;;
  *) binary="$PWD/$binary" ;;
esac
if [[ "$binary" == *$'\n'* || "$binary" == *$'\r'* ]]; then
  echo "install-desktop-entry.sh: a path with a line break cannot be written to a desktop entry" >&2
  exit 2
fi

# One argument of an Exec line (Desktop Entry Specification): reserved
# characters force double quotes, inside which " ` $ \ take a backslash; "%"
# is doubled (it starts field codes); then the value's own escaping doubles
# every backslash.
exec_argument() {
  local arg="$1" out="" c i quote=0
  case "$arg" in
    "" | *[[:space:]\"\'\\\>\<~\|\&\;\$\*\?#\(\)\`]*) quote=1 ;;
  esac
  for ((i = 0; i < ${#arg}; i++)); do
    c="${arg:i:1}"
    if ((quote)) && [[ "$c" == '"' || "$c" == '`' || "$c" == '$' || "$c" == '\' ]]; then
      out+='\'
    fi
    [ "$c" = "%" ] && out+="%"
    out+="$c"
  done
  ((quote)) && out="\"$out\""
  printf '%s' "${out//\\/\\\\}"
}

mkdir -p "$apps"

exec_line="Exec=$(exec_argument "$binary") %u"
temp="$apps/.$entry_name.$$"
while IFS= read -r line || [ -n "$line" ]; do
  case "$line" in
    Exec=*) printf '%s\n' "$exec_line" ;;
    *) printf '%s\n' "$line" ;;
  esac
done <"$template" >"$temp"
mv -f "$temp" "$apps/$entry_name"

for size in "${icon_sizes[@]}"; do
  icon="$(icon_source "$size")"
  if [ -f "$icon" ]; then
    target="$(icon_path "$size")"
    mkdir -p "${target%/*}"
    cp -f "$icon" "$target"
  fi
done

refresh_database
if command -v xdg-mime >/dev/null 2>&1; then
  for scheme in "${schemes[@]}"; do
    xdg-mime default "$entry_name" "x-scheme-handler/$scheme" >/dev/null 2>&1 || true
  done
fi
