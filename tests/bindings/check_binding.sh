#!/usr/bin/env bash
# Runs one binding's check program the same way for every language:
#  1. against the built library, on this machine's device identity, in a fresh process: the
#     program checks its own cases (results before a user text, refusals, round trips, threads)
#     and prints the ciphertext of each text of the table below, which must be the command-line
#     host's for the same texts and user text, on the same device identity (neither is given
#     --device-id: both read this machine's through LibMareth);
#  2. against a library that fails the function of each row of a table below with its code:
#     the program prints, for set, encrypt, decrypt, encrypt, decrypt, "ok" or the code and the
#     binding's name for it.
#   check_binding.sh VELMORA LIBRARY_DIR FAILING_DIR PROGRAM [ARGUMENTS...]
# PROGRAM real USER_TEXT TEXTS_FILE, and PROGRAM fail; the library is found by the system's
# search (LD_LIBRARY_PATH) as libVelmora.so.1, or, for a Windows program under wine, beside the
# program: @DIR@ in PROGRAM and its ARGUMENTS stands for the folder of each run, and VELMORA may
# be a command with its arguments, separated by spaces. Line ends are compared without \r.
# VELMORA_CHECK_USER replaces the user text, for programs that read their arguments in a code
# page that cannot hold it.
set -uo pipefail
read -ra velmora <<<"$1"
library_dir="$2" failing_dir="$3"
shift 3
# run DIR [ARGUMENTS...]: the program with the library of DIR.
run() {
  local dir="$1" command=()
  shift
  for word in "${program[@]}"; do command+=("${word//@DIR@/$dir}"); done
  LD_LIBRARY_PATH="$dir" "${command[@]}" "$@" | tr -d '\r'
}
program=("$@")
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"${velmora[@]}" device-id >/dev/null ||
  { echo "FAILED: this machine has no device identifier for the library and the host to share" >&2; exit 1; }

# The texts, one a line (UTF-8): ASCII, empty, non-ASCII of two, three and four bytes a
# character, block boundaries, and the longest text in ASCII and in two-byte characters.
user="${VELMORA_CHECK_USER:-Jürgen ключ 鍵}"
{
  printf '%s\n' 'Hello, Velmora!' '' 'Grüße, ça va? Ωμέγα 日本語 🙂' 'sixteen bytes!!!' 'seventeen bytes!!'
  head -c 4096 /dev/zero | tr '\0' z; echo
  for _ in $(seq 2048); do printf 'ü'; done; echo
  for _ in $(seq 1023); do printf '🙂'; done; printf 'abcd\n'
} >"$work/texts"

run "$library_dir" real "$user" "$work/texts" >"$work/binding" || fail "the check program failed against the library"
"${velmora[@]}" encode --batch --user "$user" -i "$work/texts" | tr -d '\r' >"$work/cli" ||
  fail "the command-line host failed"
if ! cmp -s "$work/binding" "$work/cli"; then
  fail "the binding's ciphertexts differ from the command-line host's:"
  diff <(cut -c1-80 "$work/binding") <(cut -c1-80 "$work/cli") >&2
fi
[ "$(wc -l <"$work/cli")" -eq "$(wc -l <"$work/texts")" ] || fail "not one ciphertext a text"

# A binding on the five functions (the first table) or on keys (the second, when
# VELMORA_CHECK_KEYS=1). With no key made, a binding's module-level calls are not ready.
# function failing     code  set            encrypt         decrypt (then encrypt and decrypt again)
five='
KVX_SetUserInfo      1     1_NotReady     ok              ok
KVX_SetUserInfo      3     3_OutOfMemory  ok              ok
KVX_EncodeAESCBC     1     ok             1_NotReady      ok
KVX_EncodeAESCBC     2     ok             2_Refused       ok
KVX_EncodeAESCBC     7     ok             7_Unknown       ok
KVX_GetEncodedData   3     ok             3_OutOfMemory   ok
KVX_DecodeAESCBC     3     ok             ok              3_OutOfMemory
KVX_DecodeAESCBC     2     ok             ok              2_Refused
KVX_GetDecodedData   1     ok             ok              1_NotReady
none                 0     ok             ok              ok'
# A buffer still too small after the binding asked the length must end in an error, not a loop.
keys='
KVX_CreateKey        1     1_NotReady     1_NotReady      1_NotReady
KVX_CreateKey        3     3_OutOfMemory  1_NotReady      1_NotReady
KVX_EncodeWithKey    2     ok             2_Refused       ok
KVX_EncodeWithKey    4     ok             4_TooSmall      ok
KVX_EncodeWithKey    5     ok             5_ZeroByte      ok
KVX_EncodeWithKey    7     ok             7_NotAKey       ok
KVX_EncodeWithKey    99    ok             99_Unknown      ok
KVX_DecodeWithKey    2     ok             ok              2_Refused
KVX_DecodeWithKey    3     ok             ok              3_OutOfMemory
KVX_DecodeWithKey    6     ok             ok              6_NotCiphertext
none                 0     ok             ok              ok'
rows="$five"
[ "${VELMORA_CHECK_KEYS:-0}" = 1 ] && rows="$keys"
while read -r function code set encrypt decrypt; do
  [ -n "$function" ] || continue
  expected=$(printf '%s\n' "$set" "$encrypt" "$decrypt" "$encrypt" "$decrypt" | tr _ ' ')
  got=$(VELMORA_FAIL="$function:$code" run "$failing_dir" fail) ||
    fail "$function answering $code: the check program failed"
  [ "$got" = "$expected" ] || fail "$function answering $code: got
$got
expected
$expected"
done <<<"$rows"

[ "$failures" -eq 0 ] || exit 1
echo "all cases passed"
