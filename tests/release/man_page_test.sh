#!/usr/bin/env bash
# velmora(1) renders without a warning and keeps up with the program: every command and every
# option that the program's own help texts name is in the page, and so are the exit statuses.
#   man_page_test.sh VELMORA MAN_PAGE
set -euo pipefail
velmora="$1" page="$2"
command -v man >/dev/null || { echo "SKIPPED: no man (Debian: man-db)"; exit 77; }
rendered=$(mktemp)
trap 'rm -f "$rendered"' EXIT
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >"$rendered") || true
[ -z "$warnings" ] || { echo "FAILED: man reports:"; echo "$warnings"; exit 1; }
[ -s "$rendered" ] || { echo "FAILED: man rendered nothing"; exit 1; }

failures=0
version=$("$velmora" --version | sed -n 's/^velmora //p')
grep -q "^\.TH VELMORA 1 .*\"Velmora $version\"" "$page" ||
  { echo "FAILED: the page's title line does not name Velmora $version"; failures=$((failures + 1)); }
help=$("$velmora" help; for command in encode decode rekey device-id help; do "$velmora" help "$command"; done)
commands=$("$velmora" help | sed -n 's/^ *velmora \([a-z][a-z-]*\).*/\1/p' | sort -u)
options=$(grep -oE -- '(^|[ ,(\[])--?[a-zA-Z][a-zA-Z-]*' <<<"$help" | sed 's/^[ ,(\[]//' | sort -u)
[ -n "$commands" ] && [ -n "$options" ] || { echo "FAILED: no command or option found in the help"; exit 1; }
# The page as rendered, with hyphenation undone, so that a name broken at a line end still counts.
text=$(sed 's/\xe2\x80\x90$//' "$rendered" | tr -s ' \n' '  ')
for name in $commands $options; do
  grep -qE -- " $name([^a-zA-Z-]|$)" <<<" $text" || { echo "FAILED: the page does not name $name"; failures=$((failures + 1)); }
done
for status in 0 1 2; do
  grep -qE "^ {7}$status( |$)" "$rendered" || { echo "FAILED: exit status $status is not described"; failures=$((failures + 1)); }
done
[ "$failures" -eq 0 ] || exit 1
echo "velmora(1) renders cleanly and names the $(wc -w <<<"$commands") commands and $(wc -w <<<"$options") options of the help"
