#!/usr/bin/env bash
# The Python package installed by pip from a copy of bindings/python with no index (offline,
# the interpreter's own setuptools), run through check_binding.sh with the library found by
# the system's search; then beside a C plugin that uses the five functions on threads of its own
# in the same process; then found through VELMORA_LIBRARY, and beside the package.
#   python_test.sh SOURCE_DIR VELMORA RUNTIME_DIR FAILING_DIR PLUGIN PYTHON...
# The first PYTHON that has pip, setuptools and wheel is used.
set -uo pipefail
source_dir="$1" velmora="$2" runtime="$3" failing="$4" plugin="$5"
shift 5
here="$(cd "$(dirname "$0")" && pwd)"
python=""
for candidate in "$@"; do
  if "$candidate" -c 'import setuptools, wheel, pip' 2>/dev/null; then python="$candidate"; break; fi
done
[ -n "$python" ] || { echo "SKIPPED: no python3 with pip, setuptools and wheel (Debian: python3-pip python3-setuptools python3-wheel) among: $*"; exit 77; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$source_dir/bindings/python" "$work/source"
"$python" -m pip install --quiet --no-index --target "$work/site" "$work/source" >"$work/log" 2>&1 ||
  { cat "$work/log"; echo "FAILED: pip install (with $python)"; exit 1; }
export PYTHONPATH="$work/site"
unset VELMORA_LIBRARY
VELMORA_CHECK_KEYS=1 bash "$here/check_binding.sh" "$velmora" "$runtime" "$failing" "$python" "$here/python_check.py" ||
  exit 1
LD_LIBRARY_PATH="$runtime" "$python" "$here/python_check.py" two-copies "$plugin" "Jürgen" 20000 ||
  { echo "FAILED: the binding beside a plugin on the five functions"; exit 1; }

expected=$("$velmora" encode --user "found" "where it lies")
one() { "$python" -c 'import velmora; velmora.set_user_text("found"); print(velmora.encrypt("where it lies"))'; }
[ "$(LD_LIBRARY_PATH='' VELMORA_LIBRARY="$runtime/libVelmora.so.1" one)" = "$expected" ] ||
  { echo "FAILED: the library named by VELMORA_LIBRARY"; exit 1; }
cp "$runtime/libVelmora.so.1" "$runtime/libMareth.so.1" "$work/site/velmora/"
[ "$(LD_LIBRARY_PATH='' one)" = "$expected" ] || { echo "FAILED: the library beside the package"; exit 1; }
echo "passed with $python"
