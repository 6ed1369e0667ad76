#!/usr/bin/env bash
# The Pascal unit built by Free Pascal in one mode (objfpc or delphi) with warnings, notes and
# hints as errors, linked against the built library's development link (or, for MODE-dynamic,
# loading it at first use: VELMORA_DYNAMIC), and run through check_binding.sh against the
# runtime files alone; then once more through a stand-in under the library's name that counts
# the keys made and destroyed: the unit destroys every key it makes, its objects' and those of
# SetUserText, by the end of the program.
#   pascal_test.sh MODE[-dynamic] SOURCE_DIR LINK_DIR VELMORA RUNTIME_DIR FAILING_DIR COUNTING_LIBRARY
set -uo pipefail
mode="$1" source_dir="$2" link="$3" velmora="$4" runtime="$5" failing="$6" counting="$7"
here="$(cd "$(dirname "$0")" && pwd)"
command -v fpc >/dev/null || { echo "SKIPPED: fpc is not installed (Debian: fpc)"; exit 77; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
defines=()
if [[ "$mode" == *-dynamic ]]; then
  mode="${mode%-dynamic}" defines=(-dVELMORA_DYNAMIC)
fi
fpc "-M$mode" "${defines[@]}" -Sewnh -vewnh "-FU$work" "-Fu$source_dir/bindings/pascal" "-Fl$link" "-o$work/pascal_check" \
  "$here/pascal_check.pas" >"$work/log" 2>&1 || { cat "$work/log"; echo "FAILED: fpc -M$mode"; exit 1; }
VELMORA_CHECK_KEYS=1 bash "$here/check_binding.sh" "$velmora" "$runtime" "$failing" "$work/pascal_check" || exit 1
mkdir "$work/counting"
cp "$counting" "$work/counting/libVelmora.so.1"
ln -s "$runtime/libMareth.so.1" "$work/counting/libMareth.so.1"
printf '%s\n' 'Hello, Velmora!' '' 'sixteen bytes!!!' 'seventeen bytes!!' >"$work/texts"
VELMORA_REAL_LIBRARY="$runtime/libVelmora.so.1" VELMORA_KEY_COUNTS="$work/counts" LD_LIBRARY_PATH="$work/counting" \
  "$work/pascal_check" real "a user" "$work/texts" >/dev/null || { echo "FAILED: the check program through the counting library"; exit 1; }
read -r _ created _ destroyed <"$work/counts"
[ "${created%,}" -ge 4 ] && [ "${created%,}" = "$destroyed" ] ||
  { echo "FAILED: keys left alive: $(cat "$work/counts")"; exit 1; }
echo "mode $mode${defines:+ (VELMORA_DYNAMIC)}: passed"
