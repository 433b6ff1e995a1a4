#!/usr/bin/env bash
# Runs a Windows program of the MinGW build under Wine: the emulator CTest
# puts before every test of build/windows. It refuses to run outside the
# private prefix that scripts/test-windows.sh makes, so that no test ever
# writes into a person's own ~/.wine.
#
# Wine is kept from reaching anything outside: no Mono or Gecko (Wine would
# offer to fetch them), no winebrowser (it hands addresses to the host's
# xdg-open), no menu entries in the home folder (winemenubuilder).
# OV_WINE_NATIVE names programs of the system folder that a test
# replaced with its own stand-in (e.g. "cmd.exe"): Wine then loads that file
# instead of its built-in program.
set -euo pipefail
if [[ -z "${WINEPREFIX:-}" || "${OV_WINE_PRIVATE_PREFIX:-}" != "$WINEPREFIX" ]]; then
  echo "wine-exec.sh: run the Windows tests through scripts/test-windows.sh (private Wine prefix)" >&2
  exit 2
fi
overrides="mscoree,mshtml=;winebrowser.exe=;winemenubuilder.exe=d"
if [ -n "${OV_WINE_NATIVE:-}" ]; then
  overrides+=";${OV_WINE_NATIVE}=n"
fi
export WINEDLLOVERRIDES="$overrides"
export WINEDEBUG="${WINEDEBUG:--all}"
exec wine "$@"
