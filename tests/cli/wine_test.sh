#!/usr/bin/env bash
# The Windows host under wine, for what only a Windows process shows: files compared by volume
# and file index (links, \\?\ names, another case, standard input), replacement of -o, a
# closed pipe.
#   wine_test.sh WINE_RUN VELMORA_EXE
set -uo pipefail
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
run=("$(absolute "$1")" "$(absolute "$2")")
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
export LC_ALL=C.UTF-8
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
windows_work="Z:$(echo "$work" | tr / '\\')"

id=7806f85a-1b1a-453d-bb46-ca72aea6893a
hello=0905CFB50588C54F6C99B581E8EA781E
seq 3000 | "${run[@]}" encode --batch --user u --device-id "$id" -o old.hex || fail "encode --batch -o"
[ "$(wc -l <old.hex)" -eq 3000 ] || fail "encode --batch -o wrote $(wc -l <old.hex) lines"
cp old.hex keep.hex
ln keep.hex hard.hex
ln -s keep.hex symbolic.hex

# same_file DESCRIPTION ARGUMENTS...: refused as a usage error, the input unchanged.
same_file() {
  local what="$1"
  shift
  "${run[@]}" "$@" >/dev/null 2>stderr
  local got=$?
  [ "$got" -eq 2 ] && grep -q -- '-o names the input file' stderr || fail "$what: exit $got, $(cat stderr)"
  cmp -s keep.hex old.hex || fail "$what: the input was changed"
}
same_file "standard input" rekey --user u --to-user v --from-device-id "$id" -o keep.hex <keep.hex
same_file "a hard link" rekey --user u --to-user v -i hard.hex -o keep.hex
same_file "a symbolic link" decode --batch --user u -i keep.hex -o symbolic.hex
same_file "a \\\\?\\ name" rekey --user u --to-user v -i keep.hex -o "\\\\?\\$windows_work\\keep.hex"
same_file "another case" decode --batch --user u -i keep.hex -o KEEP.HEX </dev/null

# A run that fails leaves the old file, and nothing beside it.
mkdir out && printf 'old\n' >out/previous
"${run[@]}" decode --user bob --device-id "$id" -o out/previous "$hello" 2>/dev/null
[ $? -eq 1 ] && [ "$(cat out/previous)" = old ] && [ "$(ls -A out)" = previous ] || fail "a refused decode: $(ls -A out)"
"${run[@]}" decode --batch --user u --device-id "$id" -i out -o out/previous 2>stderr
[ $? -eq 1 ] && [ "$(cat out/previous)" = old ] && [ "$(ls -A out)" = previous ] ||
  fail "an unreadable input: $(cat stderr) $(ls -A out)"
"${run[@]}" decode --user alice --device-id "$id" -o out/previous "$hello" &&
  [ "$(cat out/previous)" = "Hello, Velmora!" ] && [ "$(ls -A out)" = previous ] || fail "a decode that replaces a file"

# A file survives a round trip byte for byte: decode adds no line end to a file or a pipe.
printf 'two lines\r\nand a final line end\n' >text
"${run[@]}" encode --user u -i text -o text.hex && "${run[@]}" decode --user u -i text.hex -o text.back &&
  cmp -s text text.back || fail "round trip through files"
"${run[@]}" decode --user u -i text.hex | cmp -s - text || fail "decode into a pipe"

# The user text from a file or the environment (the wide environment, as UTF-8) gives what
# --user gives.
printf 'J\xc3\xbcrgen\r\n' >user.txt
expected=$("${run[@]}" encode --user 'Jürgen' --device-id "$id" text)
[ "$("${run[@]}" encode --user-file user.txt --device-id "$id" text)" = "$expected" ] || fail "--user-file"
[ "$(VELMORA_TEST_USER='Jürgen' "${run[@]}" encode --user-env VELMORA_TEST_USER --device-id "$id" text)" = "$expected" ] ||
  fail "--user-env"
"${run[@]}" encode --user-file missing.txt text 2>stderr
[ $? -eq 1 ] && grep -q "cannot read the user text file missing.txt" stderr || fail "--user-file of a missing file: $(cat stderr)"

# The Windows help lists --ansi, within 80 columns; --version --verbose names the build and paths.
"${run[@]}" help encode | tr -d '\r' >help.txt
grep -q -- "--ansi" help.txt && awk 'length > 80 { exit 1 }' help.txt || fail "help encode: $(cat help.txt)"
"${run[@]}" --version --verbose | tr -d '\r' >version.txt
grep -q '^build: .*Windows' version.txt && grep -q '^AES: ' version.txt && grep -q '^hex: ' version.txt ||
  fail "--version --verbose: $(cat version.txt)"

# A closed pipe is a message and status 1.
"${run[@]}" encode --batch --user u --device-id "$id" -i old.hex 2>stderr | head -c 10 >/dev/null
status=${PIPESTATUS[0]}
[ "$status" -eq 1 ] && grep -q "cannot write standard output: Broken pipe" stderr ||
  fail "a closed pipe: exit $status, $(cat stderr)"

[ "$failures" -eq 0 ] && echo "all Windows command-line checks passed"
exit "$failures"
