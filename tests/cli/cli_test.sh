#!/usr/bin/env bash
# The command-line host: round trips through arguments and standard input, and every refusal
# as a message on standard error with a non-zero exit status.
set -uo pipefail
velmora="$1"
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# expect_refusal description status message-part command...
expect_refusal() {
  local what="$1" status="$2" part="$3"
  shift 3
  local err
  err=$("$@" 2>&1 >/dev/null </dev/null)
  local got=$?
  [ "$got" -eq "$status" ] || fail "$what: exit $got, expected $status"
  case "$err" in *"$part"*) ;; *) fail "$what: message '$err' lacks '$part'" ;; esac
}

expect_refusal "no user text" 2 "--user TEXT is required" "$velmora" encode hello
expect_refusal "empty user text" 2 "must not be empty" "$velmora" encode --user "" hello
expect_refusal "empty device id" 2 "must not be empty" "$velmora" encode --user u --device-id "" hello
expect_refusal "unknown command" 2 "unknown command" "$velmora" frobnicate
expect_refusal "unknown option" 2 "unknown option --bogus" "$velmora" decode --user u --bogus
expect_refusal "option without value" 2 "--user needs a value" "$velmora" encode --user
expect_refusal "two texts" 2 "more than one text" "$velmora" encode --user u a b
expect_refusal "no command" 2 "no command" "$velmora"
expect_refusal "text over the limit" 1 "the limit is 4096 bytes" "$velmora" encode --user u "$(head -c 4097 /dev/zero | tr '\0' a)"
expect_refusal "ciphertext over the limit" 1 "the limit is 8224 characters" "$velmora" decode --user u "$(head -c 8225 /dev/zero | tr '\0' 0)"

"$velmora" help | grep -q "velmora encode --user" || fail "help"
"$velmora" encode --help | grep -q "velmora decode --user" || fail "encode --help"

# Standard input, bytes as they are: line ends inside the text survive the round trip.
text=$'first line\nsecond line\ttab'
cipher=$(printf '%s' "$text" | "$velmora" encode --user "pipe user") || fail "encode from standard input"
[ "$(printf '%s\n' "$cipher" | "$velmora" decode --user "pipe user" -)" = "$text" ] || fail "decode from standard input"
longest=$(head -c 4096 /dev/zero | tr '\0' z)
cipher=$(printf '%s' "$longest" | "$velmora" encode --user u -) || fail "4096 bytes from standard input"
[ "${#cipher}" -eq 8224 ] || fail "ciphertext of 4096 bytes has ${#cipher} characters"
[ "$("$velmora" decode --user u "$cipher")" = "$longest" ] || fail "decode of 8224 characters"

# A ciphertext from another machine: its identifier given, the core decrypts it.
[ "$("$velmora" decode --user alice --device-id 7806f85a-1b1a-453d-bb46-ca72aea6893a 0905cfb50588c54f6c99b581e8ea781e)" = 'Hello, Velmora!' ] ||
  fail "decode with --device-id"

[ "$failures" -eq 0 ] && echo "all command-line checks passed"
exit "$failures"
