#!/usr/bin/env bash
# Every relative link in the documents must lead to a file that is there, where they are
# installed as in the repository. Arguments: the folder, then the documents relative to it.
set -euo pipefail
root="$1"
shift
failures=0
for doc in "$@"; do
  [ -f "$root/$doc" ] || { echo "FAILED: $doc is not in $root"; failures=$((failures + 1)); continue; }
  dir=$(dirname "$root/$doc")
  # Markdown links, [text](target): the target up to a closing parenthesis or an anchor.
  while IFS= read -r target; do
    case "$target" in ""|http:*|https:*|mailto:*) continue;; esac
    [ -e "$dir/$target" ] || { echo "FAILED: $doc links to $target, which is not installed beside it"; failures=$((failures + 1)); }
  done < <(tr '\n' ' ' < "$root/$doc" | grep -oE '\]\([^)#[:space:]]*' | cut -c3- | sort -u)
done
[ "$failures" -eq 0 ] || exit 1
echo "every link between the $# documents in $root holds"
