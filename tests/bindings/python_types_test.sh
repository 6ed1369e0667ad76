#!/usr/bin/env bash
# The package's type hints as a host's type checker reads them, with mypy --strict:
#  1. the package's own source and its build backend pass;
#  2. a host (python_typed_host.py) passes against the package installed in a fresh venv, found
#     there through its py.typed, and then runs, giving the types its annotations say;
#  3. each of a table of a host's mistakes is reported on its own line: the hints tell a str
#     from bytes, rather than giving a Union (or Any) that every annotation accepts.
# Skipped where none of the PYTHONs has mypy, nor is there a mypy command (Debian: python3-mypy).
#   python_types_test.sh SOURCE_DIR RUNTIME_DIR PYTHON...
set -uo pipefail
source_dir="$1" runtime="$2"
shift 2
here="$(cd "$(dirname "$0")" && pwd)"
mypy=() python=""
for candidate in "$@"; do
  [ ${#mypy[@]} -gt 0 ] || ! "$candidate" -m mypy --version >/dev/null 2>&1 || mypy=("$candidate" -m mypy)
  [ -n "$python" ] || ! "$candidate" -c 'import venv, ensurepip' 2>/dev/null || python="$candidate"
done
[ ${#mypy[@]} -gt 0 ] || ! command -v mypy >/dev/null || mypy=(mypy)
[ ${#mypy[@]} -gt 0 ] || { echo "SKIPPED: no mypy for any of $* (Debian: python3-mypy)"; exit 77; }
[ -n "$python" ] || { echo "SKIPPED: none of $* has venv and ensurepip (Debian: python3-venv)"; exit 77; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
unset PYTHONPATH MYPYPATH VELMORA_LIBRARY VELMORA_DEVICE_LIBRARY
export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INDEX=1 PYTHONDONTWRITEBYTECODE=1
strict() { "${mypy[@]}" --strict --no-error-summary --cache-dir "$work/cache" "$@"; }
echo "== $("${mypy[@]}" --version), the package installed by $python"

strict "$source_dir/bindings/python/velmora" "$source_dir/bindings/python/build_backend/velmora_build.py" ||
  fail "the package's own source under mypy --strict"

"$python" -m venv "$work/venv" && "$work/venv/bin/python" -m pip install --quiet --no-index \
  "$source_dir/bindings/python" >"$work/log" 2>&1 || { cat "$work/log"; echo "FAILED: pip install"; exit 1; }
strict --python-executable "$work/venv/bin/python" "$here/python_typed_host.py" ||
  fail "a host typed as the calls are documented, under mypy --strict"
LD_LIBRARY_PATH="$runtime" "$work/venv/bin/python" "$here/python_typed_host.py" "typed host" ||
  fail "the typed host, run"

# A host's mistakes, one a line: mypy must report each on its line.
mistakes='
data: bytes = key.decrypt(ciphertext)
data: bytes = key.decrypt(ciphertext, "utf-8", "replace", False)
text: str = key.decrypt(ciphertext, encoding=None)
text: str = key.decrypt(ciphertext, None)
text: str = key.decrypt(ciphertext, encoding=choice)
data: bytes = velmora.decrypt(ciphertext)
text: str = velmora.decrypt(ciphertext, encoding=None)
version: str = velmora.library_version()
number: int = velmora.library_version_string()
number: int = velmora.__version__
key.encrypt(7)
key.decrypt(ciphertext, strict="no")
velmora.Key(None)'
n=0
{
  echo 'from typing import Optional'
  echo 'import velmora'
  echo 'key = velmora.Key("u")'
  echo 'ciphertext = key.encrypt("x")'
  echo 'choice: Optional[str] = None'
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    n=$((n + 1))
    printf 'def case%d() -> None:\n    %s\n' "$n" "$line"
  done <<<"$mistakes"
} >"$work/mistakes.py"
strict --python-executable "$work/venv/bin/python" "$work/mistakes.py" >"$work/mypy.out" 2>&1
while IFS= read -r number; do
  line=$(sed -n "$((number + 1))p" "$work/mistakes.py")
  grep -q "^$work/mistakes.py:$((number + 1)): error:" "$work/mypy.out" || fail "mypy took ${line#    }"
done < <(grep -n '^def case' "$work/mistakes.py" | cut -d: -f1)
if grep -v ": error:\|: note:" "$work/mypy.out" | grep -q .; then
  fail "mypy did not check the mistakes: $(head -n 3 "$work/mypy.out")"
fi
[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "passed: the package and a typed host under mypy --strict, and each of $n mistakes found"
