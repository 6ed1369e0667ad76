#!/usr/bin/env bash
# The table-driven reference engine (AesCipher, aes_reference) looks up tables with secret bytes;
# it is built for the tests alone and must not be inside the shared library. Argument: the
# library, not stripped (the build tree's).
set -euo pipefail
library="$1"
if ! nm -C "$library" | grep -q 'velmora::'; then
  echo "FAIL: $library has no symbol table to look in"
  exit 1
fi
found=$(nm -C "$library" | grep -E 'AesCipher|aes_reference' || true)
if [ -n "$found" ]; then
  echo "FAIL: the reference engine is inside $library:"
  echo "$found"
  exit 1
fi
echo "no part of the reference engine in $library"
