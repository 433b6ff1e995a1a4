#!/usr/bin/env bash
# Installs the dependencies, builds the program and what it ships beside
# itself (release tree, target ov_program: no tests, benchmarks or tools),
# registers it as the desktop's handler of orvella: and ovpay: links and
# starts it with the given arguments. The display is checked first: without
# one the client cannot open its window, so nothing is built.
#
# Run it as yourself in your graphical session: only installing Debian
# packages needs root, and install-deps.sh does that through sudo, or names
# the one command to run as root and stops.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

# A display the client can open: an X server answering at DISPLAY, or a
# Wayland compositor's socket at WAYLAND_DISPLAY.
display_problem() {
  if [ -n "${DISPLAY:-}" ]; then
    if command -v xdpyinfo >/dev/null 2>&1; then
      xdpyinfo >/dev/null 2>&1 && return 0
      echo "no X server answers at DISPLAY '$DISPLAY'"
      return 1
    fi
    case "$DISPLAY" in
      :*)
        local number="${DISPLAY#:}"
        number="${number%%.*}"
        [ -S "/tmp/.X11-unix/X$number" ] && return 0
        echo "no X server at DISPLAY '$DISPLAY' (no socket /tmp/.X11-unix/X$number)"
        return 1
        ;;
      *) return 0 ;;  # a remote display: the client finds out
    esac
  fi
  if [ -n "${WAYLAND_DISPLAY:-}" ]; then
    local socket="$WAYLAND_DISPLAY"
    [[ "$socket" == /* ]] || socket="${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/$socket"
    [ -S "$socket" ] && return 0
    echo "no Wayland compositor at WAYLAND_DISPLAY '$WAYLAND_DISPLAY' (no socket $socket)"
    return 1
  fi
  echo "DISPLAY is not set"
  return 1
}
if ! problem="$(display_problem)"; then
  echo "run.sh: cannot start the client: $problem; run it in a graphical session" \
    "(or set DISPLAY to a running X server)" >&2
  exit 1
fi

bash scripts/install-deps.sh --program >/dev/null

# The release tree is configured once: later runs only build it, and its
# build runs CMake again by itself when a CMakeLists.txt, a CMake module or
# the tree's cache changed. It is configured anew when it was never
# configured to the end, or when what this script configures it with (the
# command below and the presets it names) changed since.
tree="$root/build/release"
configure=(cmake --preset release)
stamp="$tree/.ov-run-configured"
wanted="${configure[*]}"
for presets in CMakePresets.json CMakeUserPresets.json; do
  if [ -f "$presets" ]; then wanted+=" $presets $(cksum <"$presets")"; fi
done
if [ ! -f "$tree/CMakeCache.txt" ] || [ ! -f "$tree/build.ninja" ] ||
   [ "$(cat "$stamp" 2>/dev/null)" != "$wanted" ]; then
  rm -f "$stamp"
  "${configure[@]}" >/dev/null
  printf '%s\n' "$wanted" >"$stamp"
fi
cmake --build "$tree" --target ov_program -j "${OV_JOBS:-$(nproc)}"

program="$root/build/release/bin/orvella-desktop"
bash scripts/install-desktop-entry.sh "$program"

data_home="${XDG_DATA_HOME:-}"
[[ "$data_home" == /* ]] || data_home="$HOME/.local/share"
entry="$data_home/applications/orvella-desktop.desktop"
handlers=()
if command -v xdg-mime >/dev/null 2>&1; then
  for scheme in orvella ovpay; do
    if [ "$(xdg-mime query default "x-scheme-handler/$scheme" 2>/dev/null)" = "orvella-desktop.desktop" ]; then
      handlers+=("$scheme:")
    fi
  done
fi
echo
echo "Orvella desktop is built: $program"
if ((${#handlers[@]})); then
  joined="${handlers[*]}"
  echo "Handler of ${joined// / and } links registered: desktop entry $entry"
else
  echo "Desktop entry $entry (no link handler registered: xdg-mime is missing)"
fi
echo "To undo the registration: $(printf '%q' "$root/scripts/install-desktop-entry.sh") --uninstall"
echo
exec "$program" "$@"
