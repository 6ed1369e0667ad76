#!/usr/bin/env bash
# The shared library loads nothing but the C library and the device identity library: no
# libcrypto (its SHA-256 and wipe are its own) and above all no C++ run time (libstdc++,
# libgcc_s), which it does not use and which was most of the time a host's dlopen of it took.
# Argument: the library.
set -euo pipefail
library="$1"
needed=$(readelf -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
if [ -z "$needed" ]; then
  echo "FAIL: no NEEDED entries read from $library"
  exit 1
fi
unexpected=$(grep -Ev '^(libc\.so\.[0-9]+|libMareth\.so\.[0-9]+)$' <<<"$needed" || true)
if [ -n "$unexpected" ]; then
  echo "FAIL: $library needs more than the C library and libMareth:"
  echo "$unexpected"
  exit 1
fi
echo "$library needs only:" $needed
