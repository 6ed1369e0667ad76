#!/usr/bin/env bash
# The Python packages of a release: three wheels with the library inside and an sdist, made by
# the package's own build backend (bindings/python/build_backend, the standard library alone).
#   release-python.sh libraries SOURCE BUILD OUT
#       builds libVelmora.so.1 (self-contained: it needs nothing a manylinux wheel cannot assume)
#       and libMareth.so.1 from SOURCE in BUILD,
#       and copies them into OUT
#   release-python.sh release SOURCE WORK SDK_PREFIX DIST JOBS
#       (scripts/release) the Linux libraries built in WORK, the wheels of them and of the DLLs of
#       SDK_PREFIX-win32 and SDK_PREFIX-win64, and the sdist, into DIST
#   release-python.sh check-wheel WHEEL
#       a wheel's layout (the package, py.typed, the libraries its tag says, the .dist-info last),
#       its RECORD (every file once, with its hash and size), its WHEEL tag against its file name,
#       and its tag against the libraries: the glibc floor recomputed with objdump -T from the
#       versioned symbols they import, their NEEDED names and RUNPATH, or the DLLs' machine
#   release-python.sh names DIST VERSION
#       (scripts/lib/release-check.sh) the names of the release's Python files
#   release-python.sh check DIST VERSION
#       (scripts/lib/release-check.sh, once the sums hold) checks each wheel and the sdist of
#       dist/, whose files must be the source tarball's
# Every time inside is SOURCE_DATE_EPOCH's; the interpreter is Debian's, so that its zlib
# compresses alike in every run.
set -euo pipefail
python=/usr/bin/python3
[ -x "$python" ] || python=python3
die() { echo "release-python: $*" >&2; exit 1; }
distribution=velmora_python

libraries() { # source build out
  local source="$1" build="$2" out="$3"
  cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF >/dev/null
  cmake --build "$build" -j "${VELMORA_JOBS:-4}" --target Velmora LibMareth >/dev/null
  mkdir -p "$out"
  # The files the names lead to; the build's libVelmora.so.1 has RUNPATH $ORIGIN.
  cp -L "$build/bin/libVelmora.so.1" "$build/bin/libMareth.so.1" "$out/"
}

release() { # source work sdk_prefix dist jobs
  local source="$1" work="$2" sdk="$3" dist="$4" backend="$1/bindings/python/build_backend/velmora_build.py" arch
  VELMORA_JOBS="$5" libraries "$source" "$work/linux-build" "$work/linux"
  for arch in win32 win64; do
    mkdir -p "$work/$arch"
    cp "$sdk-$arch/bin/Velmora.dll" "$sdk-$arch/stand-in/LibMareth.dll" "$work/$arch/"
  done
  for libraries in "$work/linux" "$work/win32" "$work/win64"; do
    echo "release: python: $("$python" "$backend" wheel "$dist" "$libraries")"
  done
  echo "release: python: $("$python" "$backend" sdist "$dist")"
}

# The newest GLIBC_x.y among the versioned symbols that ELF files import, as x_y.
glibc_floor() {
  objdump -T "$@" | grep -o '(GLIBC_[0-9.]*)' | tr -d '()' | sed 's/^GLIBC_//' | sort -uV | tail -n 1 |
    awk -F. '{print $1 "_" $2}'
}

check_wheel() { # wheel
  local wheel="$1" file unpacked
  file="${wheel##*/}"
  [[ "$file" =~ ^${distribution}-([0-9.]+)-py3-none-([a-z0-9_]+)\.whl$ ]] || die "$file: not a wheel name of $distribution for py3-none"
  local version="${BASH_REMATCH[1]}" platform="${BASH_REMATCH[2]}"
  local info="$distribution-$version.dist-info"
  unpacked="$(mktemp -d)"
  # shellcheck disable=SC2064
  trap "rm -rf '$unpacked'" RETURN
  unzip -q "$wheel" -d "$unpacked" || die "$file does not unzip"
  local expected=(velmora/__init__.py velmora/py.typed "$info/METADATA" "$info/WHEEL" "$info/LICENSE" "$info/RECORD")
  case "$platform" in
    manylinux_*_x86_64) expected+=(velmora/libVelmora.so.1 velmora/libMareth.so.1) ;;
    win32 | win_amd64) expected+=(velmora/Velmora.dll velmora/LibMareth.dll) ;;
    any) ;;
    *) die "$file: a platform tag this release does not make: $platform" ;;
  esac
  [ "$(unzip -Z1 "$wheel" | sort)" = "$(printf '%s\n' "${expected[@]}" | sort)" ] ||
    die "$file holds other files than a wheel of its tag:
$(diff <(printf '%s\n' "${expected[@]}" | sort) <(unzip -Z1 "$wheel" | sort) | sed -n 's/^< /  missing: /p; s/^> /  extra: /p')"
  [ "$(unzip -Z1 "$wheel" | tail -n 1 | cut -d/ -f1)" = "$info" ] || die "$file: the .dist-info is not last"
  grep -qx "Tag: py3-none-$platform" "$unpacked/$info/WHEEL" || die "$file: WHEEL's Tag is not py3-none-$platform"
  grep -qx "Root-Is-Purelib: $([ "$platform" = any ] && echo true || echo false)" "$unpacked/$info/WHEEL" ||
    die "$file: WHEEL's Root-Is-Purelib does not fit a wheel $([ "$platform" = any ] || echo "with a library ")of its tag"
  grep -qx "Version: $version" "$unpacked/$info/METADATA" || die "$file: METADATA's version is not $version"
  # RECORD: every other file once, with its urlsafe base64 SHA-256 and its size.
  "$python" - "$unpacked" "$info" <<'PYTHON' || die "$file: RECORD does not match the files"
import base64, csv, hashlib, os, sys
root, info = sys.argv[1], sys.argv[2]
with open(os.path.join(root, info, "RECORD"), newline="") as file:
    rows = list(csv.reader(file))
files = sorted(os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs)
named = sorted(row[0] for row in rows)
bad = [] if named == files else [f"RECORD names {named}, the wheel holds {files}"]
for path, digest, size in rows:
    if path == f"{info}/RECORD":
        bad += [] if digest == size == "" else ["RECORD gives itself a hash"]
        continue
    data = open(os.path.join(root, path), "rb").read()
    want = "sha256=" + base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    if digest != want or size != str(len(data)):
        bad.append(f"{path}: RECORD says {digest} {size}, the file is {want} {len(data)}")
if bad:
    sys.exit("\n".join(bad))
PYTHON
  case "$platform" in
    manylinux_*)
      local libs=("$unpacked/velmora/libVelmora.so.1" "$unpacked/velmora/libMareth.so.1") floor needed
      floor=$(glibc_floor "${libs[@]}")
      [ "$platform" = "manylinux_${floor}_x86_64" ] ||
        die "$file: tagged $platform, but the libraries' newest glibc symbol version is ${floor/_/.} (objdump -T)"
      for lib in "${libs[@]}"; do
        grep -q 'architecture: i386:x86-64' <<<"$(objdump -f "$lib")" || die "$file: ${lib##*/} is not for x86-64"
        needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | grep -vx 'libc.so.6\|libMareth.so.1' || true)
        [ -z "$needed" ] || die "$file: ${lib##*/} needs $(paste -sd' ' <<<"$needed"), which a manylinux wheel cannot assume"
      done
      grep -q 'RUNPATH.*\[\$ORIGIN\]' <<<"$(readelf -d "${libs[0]}")" || die "$file: libVelmora.so.1 has no RUNPATH \$ORIGIN"
      ;;
    win32 | win_amd64)
      local machine dll
      machine=$([ "$platform" = win32 ] && echo i386 || echo i386:x86-64)
      for dll in Velmora.dll LibMareth.dll; do
        grep -qx "architecture: $machine, .*" <<<"$(objdump -f "$unpacked/velmora/$dll")" ||
          die "$file: $dll is not for $machine"
      done
      grep -q 'DLL Name: LibMareth.dll' <<<"$(objdump -p "$unpacked/velmora/Velmora.dll")" ||
        die "$file: Velmora.dll does not import LibMareth.dll"
      ;;
  esac
}

# The release's Python files; the manylinux wheel's name as dist/ holds it (its floor is the
# libraries'), or with NN for the floor where there is none.
names() { # dist version
  local dist="$1" version="$2" linux
  linux=$(cd "$dist" && ls "$distribution-$version"-py3-none-manylinux_*_x86_64.whl 2>/dev/null) ||
    linux="$distribution-$version-py3-none-manylinux_2_NN_x86_64.whl"
  printf '%s\n' "$linux" "$distribution-$version-py3-none-win32.whl" "$distribution-$version-py3-none-win_amd64.whl" \
    "$distribution-$version.tar.gz"
}

check() { # dist version
  local dist="$1" version="$2" files=() wheel sdist base
  sdist="$distribution-$version.tar.gz"
  mapfile -t files < <(names "$dist" "$version" | grep '\.whl$')
  [ "${#files[@]}" = 3 ] || die "dist/ does not hold one manylinux wheel of $distribution $version: ${files[*]}"
  for wheel in "${files[@]}"; do
    [ -f "$dist/$wheel" ] || die "dist/ has no $wheel"
    check_wheel "$dist/$wheel"
  done
  # The sdist: the package's files as the source tarball holds them, with PKG-INFO and the licence.
  [ -f "$dist/$sdist" ] || die "dist/ has no $sdist"
  base="$distribution-$version"
  local work
  work="$(mktemp -d)"
  # shellcheck disable=SC2064
  trap "rm -rf '$work'" RETURN
  tar -xzf "$dist/$sdist" -C "$work" || die "$sdist does not unpack"
  tar -xzf "$dist/velmora-$version.tar.gz" -C "$work" "velmora-$version/bindings/python" "velmora-$version/LICENSE"
  grep -qx "Version: $version" "$work/$base/PKG-INFO" || die "$sdist: PKG-INFO's version is not $version"
  local expected
  expected=$(cd "$work/velmora-$version/bindings/python" && find . -type f | sed 's|^\./||'; printf '%s\n' PKG-INFO LICENSE)
  [ "$(cd "$work/$base" && find . -type f | sed 's|^\./||' | sort)" = "$(sort <<<"$expected")" ] ||
    die "$sdist holds other files than the package's: $(cd "$work/$base" && find . -type f | sort | tr '\n' ' ')"
  for file in $(cd "$work/velmora-$version/bindings/python" && find . -type f); do
    cmp -s "$work/$base/$file" "$work/velmora-$version/bindings/python/$file" || die "$sdist: $file is not the source's"
  done
}

command="${1:-}"
shift || true
case "$command" in
  libraries) [ $# = 3 ] || die "usage: release-python.sh libraries SOURCE BUILD OUT"; libraries "$@" ;;
  release) [ $# = 5 ] || die "usage: release-python.sh release SOURCE WORK SDK_PREFIX DIST JOBS"; release "$@" ;;
  check-wheel) [ $# = 1 ] || die "usage: release-python.sh check-wheel WHEEL"; check_wheel "$1" ;;
  names) [ $# = 2 ] || die "usage: release-python.sh names DIST VERSION"; names "$@" ;;
  check) [ $# = 2 ] || die "usage: release-python.sh check DIST VERSION"; check "$@" ;;
  *) die "usage: release-python.sh libraries|release|check-wheel|names|check ..." ;;
esac
