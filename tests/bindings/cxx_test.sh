#!/usr/bin/env bash
# The C++ header built by g++ and clang++ with every warning an error, each build through
# check_binding.sh; and clang-cl's syntax check of it for 32-bit Windows and the MSVC ABI.
#   cxx_test.sh compilers|clang-cl INCLUDE_DIR LINK_DIR VELMORA RUNTIME_DIR FAILING_DIR
set -uo pipefail
what="$1" include="$2" link="$3" velmora="$4" runtime="$5" failing="$6"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
flags=(-std=c++17 -Wall -Wextra -pedantic -Werror)

if [ "$what" = clang-cl ]; then
  command -v clang-cl-14 >/dev/null || { echo "SKIPPED: clang-cl-14 is not installed (Debian: clang-14)"; exit 77; }
  # No MSVC standard library exists here: mingw-w64's libstdc++ and C headers stand in for it,
  # told that a GNU compiler reads them. The header itself is read as MSVC would: _MSC_VER,
  # 32-bit, __cdecl and __declspec(dllimport) from Velmora.h.
  gxx=$(ls -d /usr/lib/gcc/i686-w64-mingw32/*-posix/include/c++ 2>/dev/null | head -1)
  [ -n "$gxx" ] || { echo "SKIPPED: the mingw-w64 C++ headers are not installed (g++-mingw-w64-i686-posix)"; exit 77; }
  gnu=$(basename "$(dirname "$(dirname "$gxx")")"); gnu=${gnu%%-*}
  cat >"$work/host.cpp" <<'CPP'
#include "Velmora.hpp"
#if !defined(_MSC_VER) || defined(_WIN64)
#error not the 32-bit MSVC ABI
#endif
int main() {
  try {
    velmora::SetUserText("u");
    return velmora::Decrypt(velmora::Encrypt("x")) == "x" ? 0 : 1;
  } catch (const velmora::Error& error) {
    return error.code() == velmora::Result::NotReady ? 2 : 3;
  }
}
CPP
  clang-cl-14 --target=i686-pc-windows-msvc /c /Zs /EHsc /std:c++17 /W4 /WX /clang:-pedantic \
    "/D__GNUC__=$gnu" /D__GNUC_MINOR__=0 /D__GNUC_PATCHLEVEL__=0 /D_ALLOCA_S_MARKER_SIZE=8 /D_UCRT \
    "-I$include" /imsvc "$gxx" /imsvc "$gxx/i686-w64-mingw32" /imsvc /usr/i686-w64-mingw32/include \
    "$work/host.cpp" || { echo "FAILED: clang-cl rejected the header"; exit 1; }
  echo "clang-cl compiled the header for i686-pc-windows-msvc with /W4 /WX -pedantic"
  exit 0
fi

missing=()
for cxx in g++ clang++; do
  if ! command -v "$cxx" >/dev/null; then missing+=("$cxx"); continue; fi
  "$cxx" "${flags[@]}" "-I$include" "$here/cxx_check.cpp" -o "$work/check-$cxx" "-L$link" -lVelmora -pthread ||
    { echo "FAILED: $cxx rejected the header"; exit 1; }
  bash "$here/check_binding.sh" "$velmora" "$runtime" "$failing" "$work/check-$cxx" ||
    { echo "FAILED: the header built by $cxx"; exit 1; }
  echo "$cxx: passed"
done
if [ "${#missing[@]}" -gt 0 ]; then echo "SKIPPED: ${missing[*]} not installed (the others passed)"; exit 77; fi
