#!/usr/bin/env bash
# The C++ header with every toolchain that is installed, every warning an error, as C++17 and
# as C++20:
#   compilers: g++ and clang++ build the check program, each build run through check_binding.sh;
#     the mingw-w64 compilers (win32 and posix thread models, 32 and 64 bits) compile a host of
#     the header (cxx_host.cpp), whose programs need Windows to run;
#   clang-cl: compiles that host for the MSVC ABI, 32 and 64 bits, and Velmora.h as C.
#   cxx_test.sh compilers|clang-cl INCLUDE_DIR LINK_DIR VELMORA RUNTIME_DIR FAILING_DIR
set -uo pipefail
what="$1" include="$2" link="$3" velmora="$4" runtime="$5" failing="$6"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
standards=(c++17 c++20)
# The check program's failure cases are those of a binding on keys.
export VELMORA_CHECK_KEYS=1

if [ "$what" = clang-cl ]; then
  command -v clang-cl-14 >/dev/null || { echo "SKIPPED: clang-cl-14 is not installed (Debian: clang-14)"; exit 77; }
  # No MSVC standard library exists here: mingw-w64's libstdc++ and C headers (of either thread
  # model) stand in for it, told that a GNU compiler reads them. The header itself is read as
  # MSVC would: _MSC_VER, __cdecl on 32 bits and __declspec(dllimport) from Velmora.h.
  # libstdc++'s <atomic> reads the lock-free macros that GNU compilers predefine (MSVC's own
  # <atomic> needs none): every type here is lock-free, on both targets. __STRICT_ANSI__ as
  # g++ -std=c++17 sets it, or the headers look for GNU's __int128 macros.
  gnu_atomics=(/D__STRICT_ANSI__ /D__GCC_ATOMIC_TEST_AND_SET_TRUEVAL=1)
  for type in BOOL CHAR CHAR8_T CHAR16_T CHAR32_T WCHAR_T SHORT INT LONG LLONG POINTER; do
    gnu_atomics+=("/D__GCC_ATOMIC_${type}_LOCK_FREE=2")
  done
  ran=0
  for arch in i686 x86_64; do
    gxx=$(ls -d /usr/lib/gcc/$arch-w64-mingw32/*/include/c++ 2>/dev/null | head -1)
    [ -n "$gxx" ] || continue
    gnu=$(basename "$(dirname "$(dirname "$gxx")")"); gnu=${gnu%%[.-]*}
    cl=(clang-cl-14 "--target=$arch-pc-windows-msvc" /W4 /WX /clang:-pedantic /DVELMORA_EXPECT_MSVC "-I$include")
    # Velmora.h alone, as a C host built with MSVC reads it.
    printf '#include "Velmora.h"\nint main(void) { KVX_GetVersion_Function f = KVX_GetVersion; return f(); }\n' >"$work/host.c"
    "${cl[@]}" /c /TC "/Fo$work/host-c.obj" /imsvc "/usr/$arch-w64-mingw32/include" -- "$work/host.c" ||
      { echo "FAILED: clang-cl ($arch) rejected Velmora.h as C"; exit 1; }
    for standard in "${standards[@]}"; do
      "${cl[@]}" /c /EHsc "/std:$standard" "/Fo$work/host.obj" \
        "/D__GNUC__=$gnu" /D__GNUC_MINOR__=0 /D__GNUC_PATCHLEVEL__=0 /D_ALLOCA_S_MARKER_SIZE=8 /D_UCRT "${gnu_atomics[@]}" \
        /imsvc "$gxx" /imsvc "$gxx/$arch-w64-mingw32" /imsvc "/usr/$arch-w64-mingw32/include" \
        -- "$here/cxx_host.cpp" || { echo "FAILED: clang-cl ($arch, $standard) rejected the header"; exit 1; }
      echo "clang-cl compiled the header for $arch-pc-windows-msvc as $standard with /W4 /WX -pedantic"
      ran=$((ran + 1))
    done
  done
  [ "$ran" -gt 0 ] || { echo "SKIPPED: no mingw-w64 C++ headers to stand in for MSVC's (g++-mingw-w64-i686-win32)"; exit 77; }
  exit 0
fi

flags=(-Wall -Wextra -pedantic -Werror)
missing=()
for cxx in g++ clang++; do
  if ! command -v "$cxx" >/dev/null; then missing+=("$cxx"); continue; fi
  for standard in "${standards[@]}"; do
    program="$work/check-$cxx-$standard"
    "$cxx" "-std=$standard" "${flags[@]}" "-I$include" "$here/cxx_check.cpp" -o "$program" "-L$link" -lVelmora -pthread ||
      { echo "FAILED: $cxx -std=$standard rejected the header"; exit 1; }
    bash "$here/check_binding.sh" "$velmora" "$runtime" "$failing" "$program" ||
      { echo "FAILED: the header built by $cxx -std=$standard"; exit 1; }
    echo "$cxx -std=$standard: passed"
  done
done
# Debian's i686-w64-mingw32-g++ is one of the two thread models' compilers.
for arch in i686 x86_64; do
  for model in win32 posix; do
    cxx="$arch-w64-mingw32-g++-$model"
    if ! command -v "$cxx" >/dev/null; then echo "$cxx: not installed (g++-mingw-w64-${arch/_/-}-$model)"; continue; fi
    for standard in "${standards[@]}"; do
      "$cxx" "-std=$standard" "${flags[@]}" "-I$include" -c "$here/cxx_host.cpp" -o "$work/host.o" ||
        { echo "FAILED: $cxx -std=$standard rejected the header"; exit 1; }
    done
    echo "$cxx: compiled the header as ${standards[*]}"
  done
done
if [ "${#missing[@]}" -gt 0 ]; then echo "SKIPPED: ${missing[*]} not installed (the others passed)"; exit 77; fi
