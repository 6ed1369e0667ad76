#!/usr/bin/env bash
# The table-driven reference engine (AesCipher, aes_reference) looks up tables with secret bytes;
# it is built for the tests alone and must not be inside the shared library. Argument: the
# library, not stripped (the build tree's).
set -euo pipefail
library="$1"
symbols=$(nm -C "$library")
if ! grep -q 'velmora::' <<<"$symbols"; then
  echo "FAIL: $library has no symbol table to look in"
  exit 1
fi
found=$(grep -E 'AesCipher|aes_reference' <<<"$symbols" || true)
if [ -n "$found" ]; then
  echo "FAIL: the reference engine is inside $library:"
  echo "$found"
  exit 1
fi
echo "no part of the reference engine in $library"
