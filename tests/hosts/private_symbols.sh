#!/usr/bin/env bash
# The shared library must neither depend on libcrypto nor import any of its names: a host's own
# function of such a name would otherwise bind in its place. Argument: the library.
set -euo pipefail
library="$1"
if readelf -d "$library" | grep -E 'NEEDED.*libcrypto'; then
  echo "FAIL: $library depends on the shared libcrypto"
  exit 1
fi
imported=$(nm -D --undefined-only "$library" | awk '{print $NF}' | sed 's/@.*//' |
  grep -E '^(SHA[0-9]*_|OPENSSL_|CRYPTO_|EVP_|ERR_|OSSL_|BIO_|RAND_|OPENSSL)' || true)
if [ -n "$imported" ]; then
  echo "FAIL: $library imports libcrypto names:"
  echo "$imported"
  exit 1
fi
echo "no libcrypto name imported by $library"
