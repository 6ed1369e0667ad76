# shellcheck shell=bash
# Sourced by the scripts that run Windows programs: the project's own wine prefix and quiet wine.
# The prefix is shared by every checkout and every run of the account (it lives in the account's
# cache), so what changes it, or the wineserver all its users share, happens under a lock beside
# it: runs of other checkouts on the same machine wait for it, or leave it to the last of them.
velmora_cache="${VELMORA_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velmora}"
export WINEPREFIX="${VELMORA_WINEPREFIX:-$velmora_cache/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installers: console programs need neither.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
mkdir -p "$(dirname "$WINEPREFIX")"
velmora_wine_lock="$WINEPREFIX.lock"

# Made once, by whoever comes first; the others wait, then find it made. (Wine would make a missing
# prefix at the first program's start, and two programs starting at once would both make it.) A
# prefix made before this lock existed may be in use by a persistent server: wineboot brings it up
# to date through that server, and nothing waits for the server to end. (--close: the lock stays
# with flock, not with the wine processes that outlive wineboot.)
if [ ! -f "$WINEPREFIX/.velmora-made" ]; then
  flock --close "$velmora_wine_lock" bash -c '
    [ -f "$WINEPREFIX/.velmora-made" ] && exit 0
    wine wineboot --init </dev/null >/dev/null 2>&1 || true
    touch "$WINEPREFIX/.velmora-made"'
fi

# One persistent wineserver for a whole run, with wine's background services started here,
# detached from the caller's output, so that no test runner waits on them. The run holds the lock
# shared until it ends, however it ends (through a process of its own that ends with the caller's
# shell, so that no wine process inherits it), and the last run that uses the server stops it.
velmora_wine_start() {
  flock --shared --no-fork "$velmora_wine_lock" tail --pid=$$ -f /dev/null </dev/null >/dev/null 2>&1 &
  velmora_wine_holder=$!
  wineserver -p 2>/dev/null || true  # answers non-zero even when it starts one
  wine wineboot </dev/null >/dev/null 2>&1 || true
}
velmora_wine_stop() {
  if [ -n "${velmora_wine_holder:-}" ]; then
    kill "$velmora_wine_holder" 2>/dev/null || true
    wait "$velmora_wine_holder" 2>/dev/null || true
    velmora_wine_holder=""
  fi
  flock --nonblock --close "$velmora_wine_lock" wineserver -k 2>/dev/null || true
}
