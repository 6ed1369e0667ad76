#!/usr/bin/env bash
# Non-ASCII arguments give the same ciphertext everywhere: velmora on Linux takes its argument
# bytes (UTF-8 here), velmora.exe reads the wide command line and passes UTF-8, and with --ansi
# passes the ANSI code page (1252 under wine), as a host that passes ANSI bytes does.
#   charset_test.sh VELMORA                  the Linux host
#   charset_test.sh WINE_RUN VELMORA_EXE     the Windows host under wine
set -uo pipefail
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
if [ $# -eq 2 ]; then run=("$(absolute "$1")" "$(absolute "$2")"); windows=1; else run=("$(absolute "$1")"); windows=0; fi
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
export LC_ALL=C.UTF-8  # wine decodes the arguments with the locale's character set
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

id=7806f85a-1b1a-453d-bb46-ca72aea6893a
user='Jürgen'
text='Grüße, ça va? 日本'
utf8_cipher=891D3E1A037BAFFC530F18CCAC06ADFC632529C4EACADBC6DA81A9CAFC84E24B
latin='Grüße, ça va?'
ansi_cipher=2AF4335CB57FC3E47284251759A6C68B  # the text and user text in code page 1252

[ "$("${run[@]}" encode --user "$user" --device-id "$id" "$text")" = "$utf8_cipher" ] ||
  fail "encode of a UTF-8 argument"
[ "$("${run[@]}" decode --user "$user" --device-id "$id" "$utf8_cipher")" = "$text" ] ||
  fail "decode gives the UTF-8 bytes back"
if [ "$windows" -eq 1 ]; then
  [ "$("${run[@]}" encode --ansi --user "$user" --device-id "$id" "$latin")" = "$ansi_cipher" ] ||
    fail "encode --ansi"
  [ "$("${run[@]}" decode --ansi --user "$user" --device-id "$id" "$ansi_cipher" | od -An -tx1 | tr -d ' \n')" = \
    "4772fcdf652c20e7612076613f" ] || fail "decode --ansi gives the code page bytes, and no line end"
  err=$("${run[@]}" encode --ansi --user "$user" --device-id "$id" "$text" 2>&1 >/dev/null)
  [ $? -eq 1 ] && [[ "$err" == *"ANSI code page"* ]] || fail "--ansi with a character outside the code page: $err"
else
  [ "$("${run[@]}" encode --user "$(printf 'J\xfcrgen')" --device-id "$id" "$(printf 'Gr\xfc\xdfe, \xe7a va?')")" = \
    "$ansi_cipher" ] || fail "encode of code page 1252 bytes"
fi

# Files with a name that is not ASCII, read and written as bytes: batch and rekey.
printf '%s\r\n%s\n' "$text" "$latin" >"$work/tëxts.txt"
(cd "$work" && "${run[@]}" encode --batch --user "$user" --device-id "$id" -i tëxts.txt -o öld.hex) ||
  fail "encode --batch with -i and -o"
[ "$(head -1 "$work/öld.hex")" = "$utf8_cipher" ] || fail "encode --batch of a CR LF line"
(cd "$work" && "${run[@]}" rekey --user "$user" --from-device-id "$id" --to-device-id other -i öld.hex -o nëw.hex) ||
  fail "rekey"
(cd "$work" && "${run[@]}" decode --batch --user "$user" --device-id other -i nëw.hex) | cmp -s - <(tr -d '\r' <"$work/tëxts.txt") ||
  fail "decode --batch of the rekeyed file"

[ "$failures" -eq 0 ] && echo "all character set checks passed"
exit "$failures"
