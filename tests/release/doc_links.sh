#!/usr/bin/env bash
# Every relative link in the documents must lead to a file that is there, where they are
# installed as in the repository, and a link to a heading (#anchor) to a heading that is there.
# Arguments: the folder, then the documents relative to it. Every Markdown file at the top of the
# folder and in its docs/ is checked too, and so is every document a checked one links to, so a
# page that is linked but not installed fails, and a new page needs no caller's list.
set -euo pipefail
root="$1"
shift
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# The anchors of a document's headings as GitHub makes them: lower case, punctuation dropped,
# each space a hyphen. Headings in fenced code blocks are not headings.
anchors() {
  awk '/^```/ { fenced = !fenced; next } !fenced && /^#+[ \t]/' "$1" |
    sed -E 's/^#+[[:space:]]+//; s/[[:space:]]+$//' | tr '[:upper:]' '[:lower:]' |
    sed -E 's/[^[:alnum:] _-]//g; s/ /-/g'
}

# Paths relative to the root, with ./ and dir/../ folded away.
normalise() {
  local path="$1" previous=""
  while [ "$path" != "$previous" ]; do
    previous="$path"
    path=$(sed -E 's#(^|/)\./#\1#g; s#[^/]+/\.\./##' <<<"$path")
  done
  echo "$path"
}

queue=("$@")
while IFS= read -r found; do queue+=("${found#"$root"/}"); done < <(
  find "$root" -maxdepth 1 -name '*.md' -type f
  [ ! -d "$root/docs" ] || find "$root/docs" -maxdepth 1 -name '*.md' -type f
)
declare -A checked=()
checked_count=0
while [ "${#queue[@]}" -gt 0 ]; do
  doc="${queue[0]}"
  queue=("${queue[@]:1}")
  [ -z "${checked[$doc]:-}" ] || continue
  checked[$doc]=1
  checked_count=$((checked_count + 1))
  [ -f "$root/$doc" ] || { fail "$doc is not in $root"; continue; }
  docdir=$(dirname "$doc")
  # Markdown links, [text](target) and ![text](target): the target up to a closing parenthesis.
  while IFS= read -r target; do
    case "$target" in ""|http:*|https:*|mailto:*) continue;; esac
    path="${target%%#*}"
    anchor=""
    [ "$path" = "$target" ] || anchor="${target#*#}"
    if [ -z "$path" ]; then
      linked="$doc"
    else
      linked=$(normalise "$docdir/$path")
      [ -e "$root/$linked" ] || { fail "$doc links to $path, which is not installed beside it"; continue; }
    fi
    case "$linked" in
      *.md)
        queue+=("$linked")
        if [ -n "$anchor" ] && ! anchors "$root/$linked" | grep -qxF -- "$anchor"; then
          fail "$doc links to $target, but $linked has no heading with that anchor"
        fi
        ;;
    esac
  done < <(tr '\n' ' ' <"$root/$doc" | grep -oE '\]\([^)[:space:]]*' | cut -c3- | sort -u)
done
[ "$failures" -eq 0 ] || exit 1
echo "every link between the $checked_count documents in $root holds"
