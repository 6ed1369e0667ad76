#!/usr/bin/env bash
# The Python example host, which uses the velmora package beside it, against the built library:
# its round trip succeeds, and its ciphertext of a non-ASCII text (passed as UTF-8) is the
# command-line host's. The package is taken from the source tree, not from any installed one.
#   python_host_test.sh PYTHON EXAMPLE LIBRARY VELMORA
set -euo pipefail
python="$1" example="$2" library="$3" velmora="$4"
text='Grüße from Python, ça va?'
out=$(PYTHONPATH="$(dirname "$example")/../bindings/python" PYTHONDONTWRITEBYTECODE=1 \
  "$python" "$example" "$library" "python user" "$text")
echo "$out"
cipher=$(sed -n 's/^encrypted .*: \([0-9A-F]*\)$/\1/p' <<<"$out")
expected=$("$velmora" encode --user "python user" "$text")
[ "$cipher" = "$expected" ] || { echo "FAILED: Python gave $cipher, the command line $expected" >&2; exit 1; }
