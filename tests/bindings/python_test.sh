#!/usr/bin/env bash
# The Python package as pip installs it, offline (--no-index) into fresh venvs of each PYTHON
# (Debian's and another on the machine, e.g. pyenv's), with nothing but the standard library to
# build it:
#  1. the manylinux wheel, made as the release makes it (the self-contained library,
#     tagged and checked by scripts/lib/release-python.sh), run through check_binding.sh on its
#     own copy of the library and beside a C plugin on the five functions; then with no search
#     path at all (its stand-in beside it), with a device library of the system's (which it must
#     take over its stand-in), with its library's RUNPATH removed (as in the Debian package), and
#     with the device library missing (the message must name that file);
#  2. the sdist, built from a read-only copy of the source, run through check_binding.sh on the
#     system's library (LD_LIBRARY_PATH), and found through VELMORA_LIBRARY;
#  3. the read-only copy itself, with and without build isolation: nothing is written into it.
# The wheel and the sdist are built twice, from copies of other times, and must be the same bytes.
#   python_test.sh SOURCE_DIR VELMORA RUNTIME_DIR FAILING_DIR PLUGIN PYTHON...
set -uo pipefail
source_dir="$1" velmora="$2" runtime="$3" failing="$4" plugin="$5"
shift 5
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
# The read-only copy is made writable again to be removed.
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

# Each interpreter once, whatever names lead to it.
pythons=()
declare -A seen=()
for candidate in "$@"; do
  real=$("$candidate" -c 'import os, sys; print(os.path.realpath(sys.executable))' 2>/dev/null) || continue
  [ -z "${seen[$real]:-}" ] || continue
  seen[$real]=1
  "$candidate" -c 'import venv, ensurepip' 2>/dev/null ||
    { echo "SKIPPED: $candidate has no venv and ensurepip (Debian: python3-venv)"; exit 77; }
  pythons+=("$candidate")
done
[ "${#pythons[@]}" -gt 0 ] || { echo "SKIPPED: none of these is a python3: $*"; exit 77; }

# --- The packages ------------------------------------------------------------------------------
# A read-only copy of the source as the release's tarball has it (the licence two folders up).
ro="$work/ro"
mkdir -p "$ro/bindings"
cp -r "$source_dir/bindings/python" "$ro/bindings/python"
cp "$source_dir/LICENSE" "$ro/LICENSE"
find "$ro" -name __pycache__ -prune -exec rm -rf {} +
chmod -R a-w "$ro"
listing() { find "$ro" -printf '%P %s %T@\n' | sort; }
listing >"$work/ro.listing"
echo "== the libraries, as the release builds them"
bash "$source_dir/scripts/lib/release-python.sh" libraries "$source_dir" "$work/lib-build" "$work/lib" ||
  { echo "FAILED: building the libraries for the wheel"; exit 1; }
backend="$ro/bindings/python/build_backend/velmora_build.py"
make_packages() { # out
  "${pythons[0]}" "$backend" wheel "$1" "$work/lib" >/dev/null && "${pythons[0]}" "$backend" sdist "$1" >/dev/null
}
SOURCE_DATE_EPOCH=1700000000 make_packages "$work/dist" || { echo "FAILED: the backend makes no wheel or sdist"; exit 1; }
wheel=$(ls "$work"/dist/*manylinux*.whl) sdist=$(ls "$work"/dist/*.tar.gz)
echo "made ${wheel##*/} and ${sdist##*/}"
bash "$source_dir/scripts/lib/release-python.sh" check-wheel "$wheel" || fail "the wheel fails the release's checks"
# The same bytes from a copy whose files have other times.
cp -r "$ro" "$work/ro2"
chmod -R u+w "$work/ro2"
touch -d '2001-02-03 04:05:06' "$work"/ro2/bindings/python/velmora/*
SOURCE_DATE_EPOCH=1700000000 "${pythons[0]}" "$work/ro2/bindings/python/build_backend/velmora_build.py" wheel "$work/dist2" "$work/lib" >/dev/null &&
  SOURCE_DATE_EPOCH=1700000000 "${pythons[0]}" "$work/ro2/bindings/python/build_backend/velmora_build.py" sdist "$work/dist2" >/dev/null
for file in "$wheel" "$sdist"; do
  cmp -s "$file" "$work/dist2/${file##*/}" || fail "${file##*/} differs between two builds of the same source"
done
# The project's addresses in the wheel's and the sdist's metadata, as debian/project-addresses
# sets them (debian/set-addresses writes them into pyproject.toml).
(
  # shellcheck source=/dev/null
  source "$source_dir/debian/project-addresses"
  printf '%s\n' "Home-page: $HOMEPAGE" "Author-email: $MAINTAINER" "Project-URL: Homepage, $HOMEPAGE" \
    "Project-URL: Source, $VCS_BROWSER" "Project-URL: Issues, $BUGS" "Project-URL: Releases, $RELEASES"
) >"$work/addresses"
"${pythons[0]}" -c 'import sys, zipfile
archive = zipfile.ZipFile(sys.argv[1])
sys.stdout.write(archive.read(next(n for n in archive.namelist() if n.endswith(".dist-info/METADATA"))).decode())' \
  "$wheel" >"$work/wheel.metadata"
tar -xzOf "$sdist" --wildcards '*/PKG-INFO' >"$work/sdist.metadata"
for metadata in wheel sdist; do
  while IFS= read -r line; do
    grep -Fxq "$line" "$work/$metadata.metadata" || fail "the $metadata's metadata has no line $line"
  done <"$work/addresses"
done
# The package's __version__ and pyproject.toml's must agree, and both the release's.
release_version=$(bash "$source_dir/scripts/lib/version.sh" "$source_dir")
sed -i 's/^__version__ = .*/__version__ = "0.0.1"/' "$work/ro2/bindings/python/velmora/__init__.py"
message=$("${pythons[0]}" "$work/ro2/bindings/python/build_backend/velmora_build.py" sdist "$work/dist3" 2>&1) &&
  fail "the backend built a package whose __version__ is not pyproject.toml's"
[[ "$message" == *"__version__ is 0.0.1, but pyproject.toml's version is $release_version" ]] ||
  fail "the backend's refusal of another __version__ says: $message"

expected=$("$velmora" encode --user "found" "where it lies")
one() { # python: the round trip of one text, printing the ciphertext and the device library in use
  "$1" -c 'import velmora
k = velmora.Key("found")
c = k.encrypt("where it lies")
assert k.decrypt(c) == "where it lies"
print(c, velmora.device_library())'
}
# A device library of the system's, as a product ships its own: another identifier.
mkdir -p "$work/provider"
cc -shared -fPIC -Wl,-soname,libMareth.so.1 -DPROVIDER_ID="\"a product's own device identifier\"" \
  -o "$work/provider/libMareth.so.1" "$here/../support/device_provider.c" ||
  { echo "FAILED: building a device library"; exit 1; }
provider_expected=$(LD_LIBRARY_PATH="$work/provider" "$velmora" encode --user "found" "where it lies")
[ "$provider_expected" != "$expected" ] || fail "the test's device library gives the stand-in's identifier"

# A device library the system's loader finds (an installed libmareth1-standin or a product's
# own) comes before any other: where there is one, it is what the runs without a search path get.
system_device=$(ldconfig -p 2>/dev/null | awk '$1 == "libMareth.so.1" {print $NF; exit}')

# The failing stand-in is reached through VELMORA_LIBRARY, since a wheel's own library comes first.
cat >"$work/with-failing" <<SH
#!/usr/bin/env bash
dir="\$1"; shift
[ "\$dir" != "$failing" ] || export VELMORA_LIBRARY="\$dir/libVelmora.so.1"
exec "\$@"
SH
chmod +x "$work/with-failing"

unset VELMORA_LIBRARY VELMORA_DEVICE_LIBRARY PYTHONPATH
export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INDEX=1 PYTHONDONTWRITEBYTECODE=1
n=0
for python in "${pythons[@]}"; do
  n=$((n + 1))
  version=$("$python" -c 'import sys; print("%d.%d.%d" % sys.version_info[:3])')
  echo "== $python ($version)"
  venv() { rm -rf "$work/venv$n"; "$python" -m venv "$work/venv$n" && echo "$work/venv$n/bin/python"; }

  # 1. The wheel.
  py=$(venv) && "$py" -m pip install --quiet --no-index "$wheel" >"$work/log" 2>&1 ||
    { cat "$work/log"; fail "pip install of the wheel (with $python)"; continue; }
  site=$("$py" -c 'import os, velmora; print(os.path.dirname(velmora.__file__))')
  [ -f "$site/py.typed" ] || fail "the installed wheel has no py.typed"
  # The package's version, the distribution's and the library's (the wheel's own) all the release's.
  versions=$(LD_LIBRARY_PATH='' "$py" -c 'import importlib.metadata, velmora
print(velmora.__version__, importlib.metadata.version("velmora-python"), velmora.library_version_string())')
  [ "$versions" = "$release_version $release_version $release_version" ] ||
    fail "the package, distribution and library versions are $versions, not the release's $release_version"
  "$py" - <<'PYTHON' || fail "functions of the package without type hints"
import inspect, velmora
def untyped(function):
    parameters = [p for p in inspect.signature(function).parameters.values() if p.name not in ("self", "cls")]
    return "return" not in function.__annotations__ or any(p.annotation is p.empty for p in parameters)
missing = [f"{owner.__name__}.{name}" for owner in (velmora, velmora.Key) for name, function in vars(owner).items()
           if inspect.isfunction(function) and function.__module__ == "velmora" and untyped(function)]
if missing:
    print("without type hints:", ", ".join(missing))
    raise SystemExit(1)
PYTHON
  VELMORA_CHECK_KEYS=1 bash "$here/check_binding.sh" "$velmora" "$runtime" "$failing" "$work/with-failing" @DIR@ "$py" \
    "$here/python_check.py" >"$work/log" 2>&1 || { cat "$work/log"; fail "the wheel's check (with $python)"; }
  LD_LIBRARY_PATH="$runtime" "$py" "$here/python_check.py" two-copies "$plugin" "Jürgen" 20000 ||
    fail "the wheel beside a plugin on the five functions"
  read -r got device < <(LD_LIBRARY_PATH='' one "$py")
  [ "$got" = "$expected" ] && [ "$device" = "${system_device:-$site/libMareth.so.1}" ] ||
    fail "the wheel with no search path: $got from $device, expected $expected from its stand-in"
  read -r got device < <(LD_LIBRARY_PATH="$work/provider" one "$py")
  [ "$got" = "$provider_expected" ] && [ "$device" = "$work/provider/libMareth.so.1" ] ||
    fail "the wheel beside the system's device library: $got from $device, expected $provider_expected from the system's"
  # As the Debian package's library is: no RUNPATH, so only loading the device library by its
  # path first finds the one beside it.
  chmod u+w "$site/libVelmora.so.1"
  echo 'file(RPATH_REMOVE FILE "${FILE}")' >"$work/rpath-remove.cmake"
  cmake -DFILE="$site/libVelmora.so.1" -P "$work/rpath-remove.cmake"
  ! grep -q RUNPATH <<<"$(readelf -d "$site/libVelmora.so.1")" || fail "the test could not remove the RUNPATH"
  read -r got device < <(LD_LIBRARY_PATH='' one "$py")
  [ "$got" = "$expected" ] || fail "the library beside the package, without its RUNPATH: $got, expected $expected"
  rm "$site/libMareth.so.1"
  message=$(LD_LIBRARY_PATH='' "$py" -c 'import velmora; velmora.load()' 2>&1 | tail -n 1)
  [[ "$message" == "OSError: velmora: the device identity library libMareth.so.1, which libVelmora.so.1 needs, was not found"* ]] ||
    fail "the message for a missing device library does not name it: $message"

  # 2. The sdist, on the system's library.
  py=$(venv) && "$py" -m pip install --quiet --no-index "$sdist" >"$work/log" 2>&1 ||
    { cat "$work/log"; fail "pip install of the sdist (with $python)"; continue; }
  VELMORA_CHECK_KEYS=1 bash "$here/check_binding.sh" "$velmora" "$runtime" "$failing" "$py" "$here/python_check.py" \
    >"$work/log" 2>&1 || { cat "$work/log"; fail "the sdist's check (with $python)"; }
  read -r got device < <(LD_LIBRARY_PATH='' VELMORA_LIBRARY="$runtime/libVelmora.so.1" one "$py")
  [ "$got" = "$expected" ] && [ "$device" = "${system_device:-$runtime/libMareth.so.1}" ] ||
    fail "the library named by VELMORA_LIBRARY: $got from $device, expected $expected from the one beside it"
  message=$(LD_LIBRARY_PATH="$work/provider" "$py" -c 'import velmora; velmora.load()' 2>&1 | tail -n 1)
  [[ "$message" == "OSError: velmora: the library libVelmora.so.1 was not found"* ]] ||
    fail "the message for a missing library does not name it: $message"

  # 3. The read-only source, with pip's build isolation and without.
  for isolation in "" --no-build-isolation; do
    py=$(venv) && "$py" -m pip install --quiet --no-index $isolation "$ro/bindings/python" >"$work/log" 2>&1 ||
      { cat "$work/log"; fail "pip install $isolation of the read-only source (with $python)"; continue; }
    read -r got device < <(LD_LIBRARY_PATH="$runtime" one "$py")
    [ "$got" = "$expected" ] || fail "installed $isolation from the read-only source: $got, expected $expected"
  done
  listing | cmp -s - "$work/ro.listing" || fail "installing from the source wrote into it: $(listing | diff "$work/ro.listing" - | head -n 5)"
done
[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "passed with ${pythons[*]}"
