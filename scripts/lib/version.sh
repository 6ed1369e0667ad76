#!/usr/bin/env bash
# Prints the version the public header gives ("MAJOR.MINOR.PATCH"), the one place it is
# written (cmake/version.cmake reads it the same way for the builds); fails if there is none.
#   version.sh [SOURCE_ROOT]   (default: the checkout this script is in)
set -euo pipefail
root="${1:-$(dirname "${BASH_SOURCE[0]}")/../..}"
version=$(sed -nE 's/^#define VELMORA_VERSION_(MAJOR|MINOR|PATCH) ([0-9]+).*/\2/p' "$root/Velmora/include/Velmora.h" | paste -sd.)
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "no version in $root/Velmora/include/Velmora.h" >&2; exit 1; }
echo "$version"
