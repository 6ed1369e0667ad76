#!/bin/bash
# format-kat.tsv is what format_kat.py writes: regenerated under the first Python 3 here that has
# pyca/cryptography and compared with the committed file. Skipped (77) when none has it.
# Usage: format_kat_test.sh VECTOR_DIR
set -u
vectors=$1
for python in python3 /usr/bin/python3; do
  if "$python" -c 'import cryptography.hazmat.primitives.ciphers' 2>/dev/null; then
    "$python" -c 'import sys, cryptography; print("Python", sys.version.split()[0], "at", sys.executable, "with cryptography", cryptography.__version__)'
    exec "$python" "$vectors/format_kat.py" --check "$vectors/format-kat.tsv"
  fi
done
echo "skipped: no python3 here has pyca/cryptography" >&2
exit 77
