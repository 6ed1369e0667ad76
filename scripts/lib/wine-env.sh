# shellcheck shell=bash
# Sourced by the scripts that run Windows programs: the project's own wine prefix and quiet wine.
velmora_cache="${VELMORA_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velmora}"
export WINEPREFIX="${VELMORA_WINEPREFIX:-$velmora_cache/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installers: console programs need neither.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
mkdir -p "$(dirname "$WINEPREFIX")"

# One persistent wineserver for a whole run, with wine's background services started here,
# detached from the caller's output, so that no test runner waits on them.
velmora_wine_start() {
  wineserver -p 2>/dev/null || true  # answers non-zero even when it starts one
  wine wineboot </dev/null >/dev/null 2>&1 || true
}
velmora_wine_stop() {
  wineserver -k 2>/dev/null || true
}
