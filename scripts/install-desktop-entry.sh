#!/usr/bin/env bash
# Registers the client with the desktop as the handler of its two link schemes
# (orvella:, ovpay:): writes resources/orvella-desktop.desktop with its Exec
# line pointing at the given binary into $XDG_DATA_HOME/applications (default
# ~/.local/share/applications), installs the icons into the hicolor theme,
# then refreshes the desktop database and makes the entry the default handler
# of both schemes when update-desktop-database and xdg-mime are available
# (quietly skipped otherwise).
#
# Usage: install-desktop-entry.sh <path of the orvella-desktop binary>
set -euo pipefail

if [ "$#" -ne 1 ] || [ -z "$1" ]; then
  echo "usage: install-desktop-entry.sh <path of the orvella-desktop binary>" >&2
  exit 2
fi
here="${BASH_SOURCE[0]%/*}"
[ "$here" = "${BASH_SOURCE[0]}" ] && here=.
root="$(cd "$here/.." && pwd)"
template="$root/resources/orvella-desktop.desktop"
entry_name="orvella-desktop.desktop"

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

data_home="${XDG_DATA_HOME:-}"
case "$data_home" in
  /*) ;;
  *) data_home="${HOME:?HOME is not set}/.local/share" ;;
esac
apps="$data_home/applications"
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

for size in 32x32 128x128; do
  icon="$root/resources/icons/$size.png"
  if [ -f "$icon" ]; then
    mkdir -p "$data_home/icons/hicolor/$size/apps"
    cp -f "$icon" "$data_home/icons/hicolor/$size/apps/orvella-desktop.png"
  fi
done

if command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database -q "$apps" >/dev/null 2>&1 || true
fi
if command -v xdg-mime >/dev/null 2>&1; then
  for scheme in orvella ovpay; do
    xdg-mime default "$entry_name" "x-scheme-handler/$scheme" >/dev/null 2>&1 || true
  done
fi
