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
# ~/.config) while they still name this entry, putting back the handler each
# one replaced. What the install made besides goes too, and only that: the
# install notes in the applications folder (.orvella-desktop.installed)
# each folder it made, whether it made mimeapps.list (or its
# [Default Applications] section) and the desktop database's
# mimeinfo.cache, and the handlers it replaced; the uninstall removes those
# folders when they are empty, and those files when nothing but what the
# install wrote is left in them. Another program's lines, and every file
# and folder that was there before, stay.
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

record="$apps/.orvella-desktop.installed"
mimeapps="$config_home/mimeapps.list"
cache="$apps/mimeinfo.cache"
handler_pattern="^x-scheme-handler/(orvella|ovpay)=${entry_name//./[.]};?$"

# The value of a scheme's line in mimeapps.list's [Default Applications].
default_handler() {
  [ -f "$mimeapps" ] || return 0
  awk -v prefix="x-scheme-handler/$1=" '
    /^\[/ { indefault = ($0 == "[Default Applications]") }
    indefault && index($0, prefix) == 1 { print substr($0, length(prefix) + 1); exit }
  ' "$mimeapps"
}

if [ "$1" = "--uninstall" ]; then
  made_folders=()
  made_mimeapps=0
  made_section=0
  made_cache=0
  restore_orvella=""
  restore_ovpay=""
  if [ -f "$record" ]; then
    while IFS=$'\t' read -r kind first second; do
      case "$kind" in
        folder) made_folders+=("$first") ;;
        mimeapps) made_mimeapps=1 ;;
        section) made_section=1 ;;
        cache) made_cache=1 ;;
        handler)
          case "$first" in
            orvella) restore_orvella="$second" ;;
            ovpay) restore_ovpay="$second" ;;
          esac
          ;;
      esac
    done <"$record"
  fi
  rm -f "$apps/$entry_name"
  for size in "${icon_sizes[@]}"; do
    rm -f "$(icon_path "$size")"
  done
  if [ -f "$mimeapps" ]; then
    # Only the lines that still make this entry the handler go (another
    # program's choice made since stays), each in favour of the handler it
    # replaced; then the section the install added, when nothing else came
    # into it, and the blank line before it.
    temp="$mimeapps.orvella-desktop.$$"
    awk -v pattern="$handler_pattern" -v orvella="$restore_orvella" -v ovpay="$restore_ovpay" \
        -v made_section="$made_section" '
      /^\[/ { indefault = ($0 == "[Default Applications]") }
      $0 ~ pattern {
        scheme = substr($0, 18, index($0, "=") - 18)
        if (!indefault || restore[scheme] == "" || restored[scheme]) next
        $0 = "x-scheme-handler/" scheme "=" restore[scheme]
        restored[scheme] = 1
      }
      { line[++n] = $0 }
      BEGIN { restore["orvella"] = orvella; restore["ovpay"] = ovpay }
      END {
        for (i = 1; i <= n; i++) {
          if (made_section && line[i] == "[Default Applications]") {
            empty = 1
            for (j = i + 1; j <= n && line[j] !~ /^\[/; j++) if (line[j] != "") empty = 0
            if (empty) {
              if (i > 1 && line[i - 1] == "") skip[i - 1] = 1
              for (j = i; j <= n && (j == i || line[j] !~ /^\[/); j++) skip[j] = 1
            }
          }
        }
        for (i = 1; i <= n; i++) if (!skip[i]) print line[i]
      }
    ' "$mimeapps" >"$temp" || true
    if ((made_mimeapps)) && ! grep -q '[^[:space:]]' "$temp"; then
      rm -f "$mimeapps"
    else
      cat "$temp" >"$mimeapps"
    fi
    rm -f "$temp"
  fi
  rm -f "$record"
  if [ -d "$apps" ]; then
    refresh_database
    # A database of no entry at all is the header alone.
    if ((made_cache)) && [ -f "$cache" ] && [ "$(cat "$cache")" = "[MIME Cache]" ]; then
      rm -f "$cache"
    fi
  fi
  # The folders the install made, innermost first, while they are empty.
  for ((i = ${#made_folders[@]} - 1; i >= 0; i--)); do
    rmdir -- "${made_folders[i]}" 2>/dev/null || true
  done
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

# What is not there yet and the install is about to make, noted before it
# is made (a later install adds only what it makes itself): the folders
# along each path, outermost first; mimeapps.list, its section and the
# desktop database's cache; each scheme's handler that xdg-mime replaces.
notes=()
declare -A noted=()
note_folders() {
  local dir="$1" missing=()
  while [ ! -e "$dir" ] && [ -z "${noted[$dir]:-}" ]; do
    missing=("$dir" "${missing[@]}")
    dir="${dir%/*}"
    [ -n "$dir" ] || break
  done
  for dir in "${missing[@]}"; do
    noted[$dir]=1
    notes+=("folder"$'\t'"$dir")
  done
}
note_folders "$apps"
for size in "${icon_sizes[@]}"; do
  icon="$(icon_path "$size")"
  note_folders "${icon%/*}"
done
[ -e "$cache" ] || notes+=(cache)
if command -v xdg-mime >/dev/null 2>&1; then
  note_folders "$config_home"
  if [ ! -e "$mimeapps" ]; then
    notes+=(mimeapps section)
  elif ! grep -qx '\[Default Applications\]' "$mimeapps"; then
    notes+=(section)
  fi
  for scheme in "${schemes[@]}"; do
    previous="$(default_handler "$scheme")"
    if [ -n "$previous" ] && ! [[ "x-scheme-handler/$scheme=$previous" =~ $handler_pattern ]]; then
      notes+=("handler"$'\t'"$scheme"$'\t'"$previous")
    fi
  done
fi

mkdir -p "$apps"
if ((${#notes[@]})); then printf '%s\n' "${notes[@]}" >>"$record"; fi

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
