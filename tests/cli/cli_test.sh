#!/usr/bin/env bash
# The command-line host: one table of cases (arguments, standard input, exit status, output and
# message), then round trips through arguments, files and standard input, the host against the
# library on this machine, and batch and rekey on a file of thousands of lines.
#   cli_test.sh VELMORA VERSION ROUND_TRIP_HOST
set -uo pipefail
# Without a controlling terminal, as under cron or a CI runner: a user text not given cannot be
# asked, so a run refuses instead of waiting at /dev/tty for someone at the developer's terminal.
if [ -z "${VELMORA_CLI_DETACHED:-}" ] && command -v setsid >/dev/null; then
  VELMORA_CLI_DETACHED=1 exec setsid -w bash "$0" "$@"
fi
velmora="$1"
version="$2"
round_trip_host="$3"
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
# A background job not yet waited for: still running, or ended (a zombie, or gone).
running() { [ "$(cut -d ' ' -f 3 "/proc/$1/stat" 2>/dev/null)" != Z ] && [ -e "/proc/$1" ]; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

id=7806f85a-1b1a-453d-bb46-ca72aea6893a
hello=0905CFB50588C54F6C99B581E8EA781E  # 'Hello, Velmora!' under $id and the user text alice
printf '%s\n' "$hello" >"$work/hello.hex"
printf '%s\r\n' "$hello" >"$work/hello-crlf.hex"
printf '%s\n%s\n' "$hello" "$hello" >"$work/two-lines.hex"
head -c 4097 /dev/zero | tr '\0' a >"$work/over.txt"
: >"$work/empty"

# t DESCRIPTION STATUS STDOUT STDERR-PART ARGUMENTS...
#   STDOUT: the exact output, or * for any; STDERR-PART: a part of the message, or "" for none
#   at all. Standard input is the file in $IN (default: nothing); $OUT redirects the output.
t() {
  local what="$1" status="$2" out="$3" part="$4"
  shift 4
  local got_out got_err got
  got_out=$("$velmora" "$@" <"${IN:-/dev/null}" 2>"$work/stderr" >"${OUT:-/dev/stdout}")
  got=$?
  got_err=$(cat "$work/stderr")
  [ "$got" -eq "$status" ] || fail "$what: exit $got, expected $status ($got_err)"
  [ "$out" = "*" ] || [ "$got_out" = "$out" ] || fail "$what: output '$got_out', expected '$out'"
  if [ -z "$part" ]; then
    [ -z "$got_err" ] || fail "$what: unexpected message '$got_err'"
  else
    case "$got_err" in *"$part"*) ;; *) fail "$what: message '$got_err' lacks '$part'" ;; esac
  fi
}

a=(--user alice --device-id "$id")
# description                         status output      message part                      arguments
t "--version"                              0 "velmora $version" ""                          --version
t "-V"                                     0 "velmora $version" ""                          -V
t "--version with something else"          2 "" "--version takes only --verbose"            --version --bogus
t "help help"                              0 "*" ""                                         help help
t "help"                                   0 "*" ""                                         help
t "help encode"                            0 "*" ""                                         help encode
t "help of no command"                     2 "" "no command bogus"                          help bogus
t "no command"                             2 "" "no command given"
t "unknown command"                        2 "" "unknown command frobnicate"                frobnicate
t "unknown option"                         2 "" "unknown option --bogus"                    decode --user u --bogus
t "option of another command"              2 "" "unknown option --lenient for velmora encode" encode --user u --lenient x
t "flag with a value"                      2 "" "--batch takes no value"                    encode --user u --batch=yes
t "option without value"                   2 "" "--user needs a value"                      encode --user
t "two texts"                              2 "" "more than one text"                        encode --user u a b
t "no user text"                           2 "" "no user text: give it with --user-file"    encode hello
t "no user text, why it is not asked"      2 "" "cannot be asked, as standard input is not a terminal, and there is no terminal to ask" encode hello
t "empty user text"                        2 "" "must not be empty"                         encode --user "" hello
t "empty device id"                        2 "" "must not be empty"                         encode --user u --device-id "" hello
t "--ansi outside Windows"                 2 "" "--ansi is for velmora.exe"                 encode --user u --ansi hello
t "text and -i"                            2 "" "not both"                                  encode --user u -i "$work/empty" hello
t "--batch with a text"                    2 "" "--batch reads one item a line"             encode --batch --user u hello
t "rekey with a text"                      2 "" "rekey reads ciphertexts"                   rekey --user u "$hello"
t "rekey without a user text"              2 "" "no user text: give it with --from-user-file" rekey --to-user u
t "rekey without a new user text"          2 "" "no user text: give it with --to-user-file" rekey --from-user u
t "rekey onto its own input"               2 "" "-o names the input file"                   rekey --user u -i "$work/hello.hex" -o "$work/hello.hex"
t "--batch onto its own input"             2 "" "-o names the input file"                   decode --batch --user u -i "$work/hello.hex" -o "$work/hello.hex"
t "device-id with an argument"             2 "" "takes no arguments"                        device-id x
t "text over the limit"                    1 "" "is 4097 bytes; the limit is 4096 bytes"    encode --user u "$(cat "$work/over.txt")"
IN="$work/over.txt" \
t "text over the limit, standard input"    1 "" "the limit is 4096 bytes"                   encode --user u
# One item is read no further than one byte past the limit: an endless input ends, and the rest
# of a shared input is left to whoever reads it next. (The time limit is for a host that reads on
# for good, far above what a loaded machine needs.)
yes | timeout 300 "$velmora" encode --user u >/dev/null 2>"$work/stderr"
[ "${PIPESTATUS[1]}" -eq 1 ] && grep -q "more than 4096 bytes" "$work/stderr" || fail "yes | velmora encode: $(cat "$work/stderr")"
head -c 10000 /dev/zero | tr '\0' 0 >"$work/long"
for command in "encode 4097" "decode 8227"; do
  left=$({ "$velmora" "${command% *}" --user u >/dev/null 2>&1; wc -c; } <"$work/long")
  [ "$left" -eq $((10000 - ${command#* })) ] || fail "${command% *} of a long input read all but $left bytes"
done
t "ciphertext over the limit"              1 "" "the limit is 8224 characters"              decode --user u "$(head -c 8225 /dev/zero | tr '\0' 0)"
t "-i of a missing file"                   1 "" "cannot open $work/missing"                 encode --user u -i "$work/missing"
t "-o in a missing folder"                 1 "" "cannot open $work/no/x for writing"        encode --user u -o "$work/no/x" hello
t "-o under a file, not a folder"          1 "" "cannot open $work/empty/x for writing: Not a directory" encode --user u -o "$work/empty/x" hello
[ -f /proc/version ] &&
t "-o of a file in /proc"                  1 "" "/proc/version is read-only; -f (--force) replaces it" encode --user u -o /proc/version hello
[ -f /proc/version ] &&
t "-o of a file in /proc, forced"          1 "" "cannot replace /proc/version: no temporary file can be made beside it" encode --user u -f -o /proc/version hello
# Every write is checked, up to the close.
OUT=/dev/full \
t "encode into a full device"              1 "" "cannot write standard output"              encode --user u hello
OUT=/dev/full \
t "help into a full device"                1 "" "cannot write standard output"              help
OUT=/dev/full \
t "--version into a full device"           1 "" "cannot write standard output"              --version
t "-o into a full device"                  1 "" "cannot write /dev/full"                    encode --user u -o /dev/full hello
IN="$work/two-lines.hex" OUT=/dev/full \
t "batch into a full device"               1 "" "cannot write standard output"              decode --batch "${a[@]}"
# -o naming a descriptor writes to it as the shell opened it (here to append), never to a new
# file put in place of the one behind it.
hello_u=$("$velmora" encode --user u hello)
for row in "/dev/stdout 1" "/dev/fd/1 1" "/proc/self/fd/1 1" "/dev/stderr 2" "/dev/fd/5 5" "/proc/self/fd/5 5"; do
  printf 'the log so far\n' >"$work/app.log"
  name=${row% *}
  case ${row#* } in
    1) "$velmora" encode --user u -o "$name" hello >>"$work/app.log" ;;
    2) "$velmora" encode --user u -o "$name" hello 2>>"$work/app.log" ;;
    5) "$velmora" encode --user u -o "$name" hello 5>>"$work/app.log" ;;
  esac
  [ "$(cat "$work/app.log")" = "the log so far"$'\n'"$hello_u" ] || fail "-o $name: $(cat "$work/app.log")"
done
t "-o of a descriptor not open"            1 "" "cannot open /dev/fd/9 for writing: Bad file descriptor" encode --user u -o /dev/fd/9 hello
# The end of the options: - and texts that start with - are texts after --.
t "-- then a text starting with -"         0 "*" ""                                         encode --user u -- -x
t "--user=VALUE"                           0 "$hello" ""                                    encode --user=alice --device-id="$id" 'Hello, Velmora!'
t "--user with a value starting with -"    2 "" "no user text"                              encode -- --user
# Strict decoding: where the input stops being a ciphertext, and a ciphertext of another key.
t "decode"                                 0 "Hello, Velmora!" ""                           decode "${a[@]}" "$hello"
t "decode of lower case"                   0 "Hello, Velmora!" ""                           decode "${a[@]}" "${hello,,}"
IN="$work/hello.hex" \
t "decode, one final line end"             0 "Hello, Velmora!" ""                           decode "${a[@]}"
IN="$work/hello-crlf.hex" \
t "decode, one final CR LF"                0 "Hello, Velmora!" ""                           decode "${a[@]}" -
t "decode -i FILE"                         0 "Hello, Velmora!" ""                           decode "${a[@]}" -i "$work/hello.hex"
t "not hex"                                1 "" "'Z' at offset 0 is not a hexadecimal digit" decode "${a[@]}" ZZZZ
t "odd number of digits"                   1 "" "the last, 'C' at offset 2, has no pair"    decode "${a[@]}" ABC
t "a space inside"                         1 "" "a space at offset 4"                       decode "${a[@]}" "8A04 F284"
t "a leading space"                        1 "" "a space at offset 0"                       decode "${a[@]}" " $hello"
IN="$work/two-lines.hex" \
t "two lines"                              1 "" "a line end at offset 32"                   decode "${a[@]}"
t "empty input"                            1 "" "the input is empty"                        decode "${a[@]}" -i "$work/empty"
t "not whole blocks"                       1 "" "whole blocks of 32"                        decode "${a[@]}" "${hello:0:30}"
# Where a ciphertext stops being one, and which character: each side of every range of digits.
t "half a block after a block"             1 "" "48 hexadecimal digits, and a ciphertext is whole blocks of 32: the last block, from '0' at offset 32, has 16 digits" decode "${a[@]}" "$hello${hello:0:16}"
t "half a block alone"                     1 "" "16 hexadecimal digits, and a ciphertext is whole blocks of 32: the last block, from '0' at offset 0, has 16 digits" decode "${a[@]}" "${hello:0:16}"
t "a block and two digits"                 1 "" "the last block, from '5' at offset 32, has 2 digits" decode "${a[@]}" "${hello}${hello:3:2}"
t "a G"                                    1 "" "not a ciphertext: 'G' at offset 20 is not a hexadecimal digit" decode "${a[@]}" "${hello:0:20}G${hello:21}"
t "a g"                                    1 "" "'g' at offset 31 is not a hexadecimal digit" decode "${a[@]}" "${hello:0:31}g"
t "an @"                                   1 "" "'@' at offset 1 is not a hexadecimal digit" decode "${a[@]}" "${hello:0:1}@${hello:2}"
t "a backquote"                            1 "" "'\`' at offset 5 is not a hexadecimal digit" decode "${a[@]}" "${hello:0:5}\`${hello:6}"
t "a slash"                                1 "" "'/' at offset 9 is not a hexadecimal digit" decode "${a[@]}" "${hello:0:9}/${hello:10}"
t "a colon"                                1 "" "':' at offset 40 is not a hexadecimal digit" decode "${a[@]}" "$hello${hello:0:8}:${hello:9}"
t "another user text's ciphertext"         1 "" "not made under this device identifier"     decode --user bob --device-id "$id" "$hello"
t "a damaged ciphertext"                   1 "" "not made under this device identifier"     decode "${a[@]}" "${hello:0:31}F"
t "a zero byte"                            1 "" "contains a zero byte"                      decode "${a[@]}" -i <(printf '00\0000')
# --lenient: the library's rule, which reads groups of two and checks nothing.
t "lenient: trailing garbage"              0 "Hello, Velmora!" ""                           decode --lenient "${a[@]}" "${hello}ZZ"
t "lenient: another user text"             0 "*" ""                                         decode --lenient --user bob --device-id "$id" "$hello"
t "lenient: empty"                         0 "" ""                                          decode --lenient "${a[@]}" -i "$work/empty"

# The user text from a file (its first line, the line end dropped), the environment or a file
# descriptor gives what --user gives; none of them puts it on the command line.
printf 'alice\r\nsecond line\n' >"$work/user.txt"
printf 'alice' >"$work/user-no-end.txt"
printf '\n' >"$work/user-empty.txt"
ids=(--device-id "$id")
t "--user-file"                            0 "Hello, Velmora!" ""                           decode --user-file "$work/user.txt" "${ids[@]}" "$hello"
t "--user-file without a line end"         0 "Hello, Velmora!" ""                           decode --user-file="$work/user-no-end.txt" "${ids[@]}" "$hello"
VELMORA_TEST_USER=alice \
t "--user-env"                             0 "Hello, Velmora!" ""                           decode --user-env VELMORA_TEST_USER "${ids[@]}" "$hello"
IN="$work/user.txt" \
t "--user-fd"                              0 "Hello, Velmora!" ""                           decode --user-fd 0 "${ids[@]}" "$hello"
t "--user-file that cannot be read"        1 "" "cannot read the user text file $work/missing" decode --user-file "$work/missing" "$hello"
t "--user-file of a folder"                1 "" "cannot read the user text file $work: Is a directory" decode --user-file "$work" "$hello"
t "--user-file of an empty line"           2 "" "must not be empty"                         decode --user-file "$work/user-empty.txt" "$hello"
# A host's user text ends at a zero byte; the bytes after it would make a key no host can make.
# (An argument or an environment variable cannot hold one.)
printf 'ali\0ce\n' >"$work/user-zero.txt"
t "--user-file with a zero byte"           2 "" "the user text contains a zero byte"        decode --user-file "$work/user-zero.txt" "$hello"
IN="$work/user-zero.txt" \
t "--user-fd with a zero byte"             2 "" "the user text contains a zero byte"        encode --user-fd 0 hello
t "--user-env not set"                     2 "" "environment variable VELMORA_UNSET of --user-env is not set" decode --user-env VELMORA_UNSET "$hello"
VELMORA_TEST_USER='' \
t "--user-env empty"                       2 "" "must not be empty"                         decode --user-env VELMORA_TEST_USER "$hello"
# A user text is one line from every source: a value that is more (a line end in it, or a \r at
# its end, which a line's reading drops) is refused, not made a key that the same text from a
# file, a descriptor or the terminal would not make. A \r inside stays, as in a file's line.
for value in $'alice\n' $'alice\r' $'alice\r\n' $'ali\nce' $'\nalice' $'\n'; do
  VELMORA_TEST_USER="$value" \
  t "--user-env of $(printf %q "$value")"  2 "" "VELMORA_TEST_USER (--user-env) holds a line end" decode --user-env VELMORA_TEST_USER "${ids[@]}" "$hello"
done
VELMORA_TEST_USER=$'alice\n' \
t "--to-user-env with a line end"          2 "" "--to-user-file, --to-user-fd and the terminal read one line" rekey --from-user u --to-user-env VELMORA_TEST_USER -i "$work/hello.hex"
printf 'ali\rce\r\n' >"$work/user-cr.txt"
VELMORA_TEST_USER=$'ali\rce' \
t "--user-env with a \\r inside"            0 "$("$velmora" encode --user-file "$work/user-cr.txt" "${ids[@]}" hello)" "" encode --user-env VELMORA_TEST_USER "${ids[@]}" hello
# A user text from a file or descriptor is one line of at most 64 KiB, line end not counted.
head -c 65536 /dev/zero | tr '\0' u >"$work/user-limit.txt"
cp "$work/user-limit.txt" "$work/user-over.txt" && printf u >>"$work/user-over.txt"
limit_hello=$("$velmora" encode --user "$(cat "$work/user-limit.txt")" "${ids[@]}" hello)
echo >>"$work/user-limit.txt"
t "--user-file of the limit"               0 "$limit_hello" ""                              encode --user-file "$work/user-limit.txt" "${ids[@]}" hello
IN="$work/user-limit.txt" \
t "--user-fd of the limit"                 0 "$limit_hello" ""                              encode --user-fd 0 "${ids[@]}" hello
t "--user-file a byte over the limit"      1 "" "user text file $work/user-over.txt: File too large" encode --user-file "$work/user-over.txt" hello
IN="$work/user-over.txt" \
t "--user-fd a byte over the limit"        1 "" "from file descriptor 0: File too large"    encode --user-fd 0 hello
t "--user-fd not open"                     1 "" "from file descriptor 9: Bad file descriptor" decode --user-fd 9 "$hello"
t "--user-fd not a number"                 2 "" "--user-fd takes a file descriptor number"  decode --user-fd x "$hello"
t "--user given twice"                     2 "" "--user is given twice"                     encode --user a --user b x
t "two sources of one user text"           2 "" "give one user text: --user and --user-file" encode --user a --user-file "$work/user.txt" x
t "the user text as a text"                2 "" "if the first is the user text"             decode alice "$hello"
printf 'old user\n' >"$work/old-user.txt"
printf '%s\n' "$(printf 'Hello, Velmora!' | "$velmora" encode --user "old user" "${ids[@]}")" >"$work/old-user.hex"
VELMORA_NEW=alice "$velmora" rekey --from-user-file "$work/old-user.txt" --to-user-env VELMORA_NEW --from-device-id "$id" \
  --to-device-id "$id" -i "$work/old-user.hex" | cmp -s - "$work/hello.hex" || fail "rekey with --from-user-file and --to-user-env"
# While each source is read, and the run then waits for its input, the command line holds no
# user text (/proc/PID/cmdline can be read by every account).
if [ -r /proc/self/cmdline ]; then
  secret=never-on-the-command-line
  printf '%s\n' "$secret" >"$work/secret.txt"
  for source in "encode --batch --user-file $work/secret.txt" "encode --batch --user-env VELMORA_SECRET" \
    "encode --batch --user-fd 3" "rekey --from-user-file $work/secret.txt --to-user-env VELMORA_SECRET"; do
    rm -f "$work/fifo" && mkfifo "$work/fifo"
    exec 7<>"$work/fifo"
    # shellcheck disable=SC2086
    VELMORA_SECRET=$secret "$velmora" $source -o /dev/null <"$work/fifo" 3<"$work/secret.txt" 7>&- 2>/dev/null &
    pid=$!
    # Once the job is the host (however long a loaded machine takes to start it), it waits on the
    # FIFO, which nothing writes to yet.
    until [ "$(readlink "/proc/$pid/exe")" = "$(readlink -f "$velmora")" ] || ! running "$pid"; do sleep 0.05; done
    tr '\0' ' ' <"/proc/$pid/cmdline" >"$work/cmdline"
    grep -q -- "${source% *}" "$work/cmdline" || fail "$source: /proc/$pid/cmdline was not read: $(cat "$work/cmdline")"
    grep -q "$secret" "$work/cmdline" && fail "$source: the user text is on the command line"
    exec 7>&-
    wait "$pid"
  done
fi

# Help is plain text within 80 columns, and lists no option that this build refuses.
for page in "" encode decode rekey device-id help; do
  "$velmora" help $page >"$work/help" || fail "help $page"
  awk 'length > 80 { exit 1 }' "$work/help" || fail "help $page has lines over 80 columns: $(awk 'length > 80' "$work/help")"
  grep -q '[`*]' "$work/help" && fail "help $page has markup: $(grep '[`*]' "$work/help")"
  grep -q -- --ansi "$work/help" && fail "help $page lists --ansi, which this build refuses"
done
"$velmora" help help | grep -q "Usage: velmora help \[COMMAND\]" || fail "help help"
"$velmora" --version --verbose >"$work/version" || fail "--version --verbose"
[ "$(head -1 "$work/version")" = "velmora $version" ] && grep -q '^build: .*[0-9]\.[0-9]' "$work/version" &&
  grep -Eq '^AES: +(bitsliced|ssse3|aes-ni|vaes|vaes-512) \(this CPU and build have bitsliced' "$work/version" &&
  grep -Eq '^SHA-256: +(portable|sha-ni) \(this CPU and build have portable' "$work/version" &&
  grep -Eq '^hex: +(scalar|sse2|ssse3|avx2) \(this CPU and build have scalar' "$work/version" ||
  fail "--version --verbose: $(cat "$work/version")"

# An identifier pasted with a carriage return, spaces or in upper case gets a hint with the refusal.
for given in "$id"$'\r' " $id" "${id^^}"; do
  err=$("$velmora" decode --user alice --device-id "$given" "$hello" 2>&1 >/dev/null)
  [ $? -eq 1 ] && [[ "$err" == *"not made under"*"identifiers are taken byte for byte"* ]] ||
    fail "no hint for the identifier '$given': $err"
done
err=$("$velmora" decode --user alice --device-id other-machine "$hello" 2>&1 >/dev/null)
[[ "$err" != *"byte for byte"* ]] || fail "a hint for an ordinary identifier: $err"

for page in "" encode decode rekey device-id; do
  "$velmora" help $page | grep -q "velmora ${page:-rekey}" || fail "help $page"
  [ -z "$page" ] || "$velmora" "$page" --help | grep -q "Usage: velmora $page" || fail "$page --help"
  [ -z "$page" ] || "$velmora" "$page" -h | grep -q "Usage: velmora $page" || fail "$page -h"
done

# Round trips through arguments (after --, any text), standard input and files, bytes as they are.
for text in - -x -- --user "" ' leading space' 'Grüße' "$(printf 'tab\tand\nline end')"; do
  cipher=$("$velmora" encode --user u -- "$text") || fail "encode -- '$text'"
  [ "$("$velmora" decode --user u "$cipher")" = "$text" ] || fail "round trip of '$text'"
done
printf 'two lines\r\nand a final line end\n' >"$work/text"
"$velmora" encode --user u -i "$work/text" -o "$work/text.hex" || fail "encode -i -o"
"$velmora" decode --user u -i "$work/text.hex" -o "$work/text.back" || fail "decode -i -o"
cmp -s "$work/text" "$work/text.back" || fail "round trip through files changed the bytes"
"$velmora" encode --user u -i "$work/text" | "$velmora" decode --user u | cmp -s - "$work/text" ||
  fail "round trip through pipes changed the bytes"
[ "$("$velmora" decode "${a[@]}" "$hello" | od -An -c | tr -d ' \n')" = 'Hello,Velmora!' ] ||
  fail "decode into a pipe adds a line end"
longest=$(head -c 4096 /dev/zero | tr '\0' z)
cipher=$(printf '%s' "$longest" | "$velmora" encode --user u -) || fail "4096 bytes from standard input"
[ "${#cipher}" -eq 8224 ] || fail "ciphertext of 4096 bytes has ${#cipher} characters"
[ "$("$velmora" decode --user u "$cipher")" = "$longest" ] || fail "decode of 8224 characters"

# Without --device-id the host gives what the library gives on this machine, and it carries
# one copy of the core: the shared library is not among its imports.
library=$("$round_trip_host" "cli user" "same as the library" | sed -n 's/^3\. KVX_GetEncodedData = 0: //p')
[ -n "$library" ] && [ "$("$velmora" encode --user "cli user" "same as the library")" = "$library" ] ||
  fail "the host's ciphertext on this machine differs from the library's"
if readelf -d "$velmora" | grep -q 'NEEDED.*libVelmora'; then fail "the host links the shared library as well as the core"; fi

# Batch and rekey on thousands of lines: texts of every length up to the limit, an empty line,
# bytes that are not ASCII, and a file that ends without a line end.
lines=6000
awk -v n="$lines" 'BEGIN { srand(7); for (i = 1; i <= n; i++) { s = ""; len = int(rand() * 40);
  if (i == 100) len = 4096 - 5; if (i == 200) len = 0;
  for (j = 0; j < len; j++) s = s sprintf("%c", 33 + int(rand() * 94)); print s "ü" i } }' >"$work/texts"
sed -i '200s/.*//' "$work/texts"
old=(--device-id "$id" --user "old user")
new=(--device-id 0b1f1c54-new-machine --user "new user")
"$velmora" encode --batch "${old[@]}" -i "$work/texts" -o "$work/old.hex" || fail "encode --batch"
[ "$(wc -l <"$work/old.hex")" -eq "$lines" ] || fail "encode --batch wrote $(wc -l <"$work/old.hex") lines"
"$velmora" decode --batch "${old[@]}" <"$work/old.hex" >"$work/back" 2>"$work/stderr" || fail "decode --batch"
cmp -s "$work/texts" "$work/back" || fail "decode --batch does not give the texts back"
[ -s "$work/stderr" ] && fail "decode --batch wrote to standard error when it is no terminal: $(head -2 "$work/stderr")"
"$velmora" rekey --from-device-id "$id" --from-user "old user" --to-device-id 0b1f1c54-new-machine \
  --to-user "new user" -i "$work/old.hex" -o "$work/new.hex" || fail "rekey"
"$velmora" encode --batch "${new[@]}" -i "$work/texts" | cmp -s - "$work/new.hex" ||
  fail "rekey does not give what encoding under the new key gives"
# CR LF line ends and a missing final line end change nothing.
sed 's/$/\r/' "$work/old.hex" | head -c -2 | "$velmora" decode --batch "${old[@]}" | cmp -s - "$work/texts" ||
  fail "decode --batch of CR LF lines without a final line end"

# Lines that cannot be done are reported by number, left empty, and the rest go on.
sed -e '1234s/^./Z/' -e '4321s/^.*$//' "$work/old.hex" >"$work/damaged.hex"
"$velmora" rekey --user "old user" --from-device-id "$id" --to-device-id 0b1f1c54-new-machine \
  -i "$work/damaged.hex" >"$work/rekeyed.hex" 2>"$work/stderr"
[ $? -eq 1 ] || fail "rekey with bad lines does not exit 1"
[ "$(grep -c '^velmora: line' "$work/stderr")" -eq 2 ] && grep -q '^velmora: line 1234: .*offset 0' "$work/stderr" &&
  grep -q '^velmora: line 4321: no ciphertext' "$work/stderr" && grep -q '2 of 6000 lines failed' "$work/stderr" ||
  fail "rekey's report of bad lines: $(head -5 "$work/stderr")"
"$velmora" encode --batch --user "old user" --device-id 0b1f1c54-new-machine -i "$work/texts" |
  sed -e '1234s/.*//' -e '4321s/.*//' | cmp -s - "$work/rekeyed.hex" || fail "rekey output around bad lines"
# A wrong old identifier is found on all but about 1 in 256 lines.
"$velmora" rekey --user "old user" --from-device-id wrong-id --to-device-id x -i "$work/old.hex" \
  -o /dev/null 2>"$work/stderr"
wrong=$(grep -c '^velmora: line .*not made under' "$work/stderr")
[ "$wrong" -gt $((lines - lines / 64)) ] || fail "rekey with a wrong identifier flagged only $wrong of $lines lines"
grep -q "^velmora: $wrong of them were not made under this key: a wrong old device identifier (--from-device-id) or old user text is the likely cause" \
  "$work/stderr" || fail "no summary naming the old identifier: $(tail -3 "$work/stderr")"
# The two damaged lines of 6000 are no reason to suspect the key.
grep -q "likely cause" <("$velmora" rekey --user "old user" --from-device-id "$id" --to-device-id x \
  -i "$work/damaged.hex" 2>&1 >/dev/null) && fail "a summary naming the key for two damaged lines"
# A rekey that changes nothing does its work, with a warning.
"$velmora" rekey --user "old user" --from-device-id "$id" --to-device-id "$id" -i "$work/old.hex" 2>"$work/stderr" |
  cmp -s - "$work/old.hex" && grep -q "warning: .* the same, so rekey changes nothing" "$work/stderr" ||
  fail "rekey that changes nothing: $(cat "$work/stderr")"
"$velmora" rekey --user "old user" --to-user "new user" --from-device-id "$id" --to-device-id "$id" -i "$work/old.hex" \
  2>&1 >/dev/null | grep -q warning && fail "a warning for a rekey that changes the user text"
# A decoded text that holds a line end cannot go on one line.
printf '%s\n' "$("$velmora" encode "${old[@]}" "$(printf 'a\nb')")" "$("$velmora" encode "${old[@]}" fine)" >"$work/mixed.hex"
"$velmora" decode --batch "${old[@]}" -i "$work/mixed.hex" >/dev/null 2>"$work/stderr"
[ $? -eq 1 ] && grep -q '^velmora: line 1: the text holds a line end' "$work/stderr" &&
  [ "$(grep -c '^velmora: line' "$work/stderr")" -eq 1 ] ||
  fail "decode --batch of a text with a line end: $(cat "$work/stderr")"
# The identifier left out is this machine's.
head -50 "$work/old.hex" | "$velmora" rekey --from-device-id "$id" --user "old user" --to-user here |
  "$velmora" decode --batch --user here | cmp -s - <(head -50 "$work/texts") || fail "rekey to this machine"
# No run destroys a file. The output is compared with the input as a file, however each is
# reached: standard input, a symbolic link, a hard link, another spelling of the name.
cp "$work/old.hex" "$work/keep.hex"
ln -s keep.hex "$work/symlink.hex"
ln "$work/keep.hex" "$work/hardlink.hex"
same_file() {  # DESCRIPTION ARGUMENTS... (standard input is $IN, if set)
  local what="$1"
  shift
  "$velmora" "$@" <"${IN:-/dev/null}" >/dev/null 2>"$work/stderr"
  local got=$?
  [ "$got" -eq 2 ] && grep -q -- '-o names the input file' "$work/stderr" || fail "$what: exit $got, $(cat "$work/stderr")"
  cmp -s "$work/keep.hex" "$work/old.hex" || fail "$what: the input was changed"
}
IN="$work/keep.hex" same_file "rekey -o onto its own standard input" rekey --user u --to-user v -o "$work/keep.hex"
IN="$work/keep.hex" same_file "decode --batch -o onto standard input" decode --batch --user u -o "$work/keep.hex"
same_file "-o through a symbolic link" rekey --user u -i "$work/keep.hex" -o "$work/symlink.hex"
same_file "-o through a hard link" encode --batch --user u -i "$work/hardlink.hex" -o "$work/keep.hex"
same_file "-o spelt another way" rekey --user u -i "$work/keep.hex" -o "$work/./../$(basename "$work")/keep.hex"
# Every command with -o, the input reached each way: by another spelling (./), a hard link, a
# symbolic link and standard input. One a line, lines are written as they are read, so the run
# must refuse.
ways=("./" "hard link" "symbolic link" "standard input")
same_way() {  # WAY COMMAND...: runs COMMAND with its input keep.hex reached WAY and -o keep.hex
  local way="$1"
  shift
  # A replaced file is a new one: the links are made again to the file as it is now.
  ln -sf keep.hex "$work/symlink.hex" && ln -f "$work/keep.hex" "$work/hardlink.hex"
  case "$way" in
    ./) (cd "$work" && exec "$velmora" "$@" -i keep.hex -o ./keep.hex </dev/null) ;;
    "hard link") "$velmora" "$@" -i "$work/hardlink.hex" -o "$work/keep.hex" </dev/null ;;
    "symbolic link") "$velmora" "$@" -i "$work/keep.hex" -o "$work/symlink.hex" </dev/null ;;
    "standard input") "$velmora" "$@" -o "$work/keep.hex" <"$work/keep.hex" ;;
    # A run that does not refuse grows the file without end: it is stopped at 16 MiB (ulimit -f
    # counts KiB here), far above what one pass over the input writes, or after 300 s.
    "standard output") (ulimit -f 16384 && exec timeout 300 "$velmora" "$@" <"$work/keep.hex" >>"$work/keep.hex") ;;
  esac
}
# Standard output appending to the input would grow it without end.
for way in "${ways[@]}" "standard output"; do
  # Arguments each run would accept, so that the refusal comes from the file alone.
  for command in "encode --batch --device-id $id" "decode --batch --device-id $id" \
    "rekey --from-device-id $id --to-device-id $id --to-user v"; do
    # shellcheck disable=SC2086
    same_way "$way" $command --user "old user" >/dev/null 2>"$work/stderr"
    got=$?
    [ "$got" -eq 2 ] && grep -Eq -- '(-o names|standard output is) the input file' "$work/stderr" ||
      fail "$command -o onto its input by $way: exit $got, $(cat "$work/stderr")"
    cmp -s "$work/keep.hex" "$work/old.hex" || fail "$command -o onto its input by $way: the input was changed"
    cp "$work/old.hex" "$work/keep.hex"
  done
done
# One item is read whole before -o is opened, and -o is replaced through a temporary file, so
# naming the input is safe: the run succeeds and the file ends as the result. (-f: the hard link
# that same_way makes is a second name, which alone would be refused.)
printf 'one text\r\nof two lines' >"$work/one.txt"
one_hex=$("$velmora" encode "${old[@]}" -i "$work/one.txt")
for way in "${ways[@]}"; do
  cp "$work/one.txt" "$work/keep.hex"
  same_way "$way" encode -f "${old[@]}" 2>"$work/stderr" || fail "encode -o onto its input by $way: $(cat "$work/stderr")"
  [ "$(cat "$work/keep.hex")" = "$one_hex" ] || fail "encode -o onto its input by $way: $(od -c "$work/keep.hex" | head -3)"
  same_way "$way" decode -f "${old[@]}" 2>"$work/stderr" || fail "decode -o onto its input by $way: $(cat "$work/stderr")"
  cmp -s "$work/keep.hex" "$work/one.txt" || fail "decode -o onto its input by $way: $(od -c "$work/keep.hex" | head -3)"
done
cp "$work/old.hex" "$work/keep.hex"
# A zero byte would end the text there in the library, so it is refused however a text comes
# (an argument cannot hold one): never a ciphertext that decodes cut.
printf 'before\0after' >"$work/zero-inside.txt"
printf 'last\0' >"$work/zero-last.txt"
printf '\0first' >"$work/zero-first.txt"
for file in zero-inside zero-last zero-first; do
  "$velmora" encode "${old[@]}" -i "$work/$file.txt" >"$work/out.hex" 2>"$work/stderr"
  [ $? -eq 1 ] && [ ! -s "$work/out.hex" ] && grep -q 'the text contains a zero byte' "$work/stderr" ||
    fail "encode -i of $file: $(cat "$work/out.hex" "$work/stderr")"
  "$velmora" encode "${old[@]}" <"$work/$file.txt" >"$work/out.hex" 2>"$work/stderr"
  [ $? -eq 1 ] && [ ! -s "$work/out.hex" ] && grep -q 'the text contains a zero byte' "$work/stderr" ||
    fail "encode from standard input of $file: $(cat "$work/out.hex" "$work/stderr")"
done
printf 'fine\nbefore\0after\n\0\nalso fine\n' | "$velmora" encode --batch "${old[@]}" >"$work/out.hex" 2>"$work/stderr"
[ $? -eq 1 ] && [ "$(sed -n '2p;3p' "$work/out.hex" | tr -d '\n')" = "" ] &&
  [ "$("$velmora" decode --batch "${old[@]}" -i <(sed -n '1p;4p' "$work/out.hex"))" = $'fine\nalso fine' ] &&
  grep -q '^velmora: line 2: the text contains a zero byte' "$work/stderr" &&
  grep -q '^velmora: line 3: the text contains a zero byte' "$work/stderr" ||
  fail "encode --batch of lines with a zero byte: $(cat "$work/out.hex" "$work/stderr")"
for lenient in "" --lenient; do
  printf '%s\0%s\n%s\n' "${hello:0:16}" "${hello:17}" "$hello" | "$velmora" rekey $lenient --user alice --from-device-id "$id" --to-device-id "$id" --to-user v \
    >"$work/out.hex" 2>"$work/stderr"
  [ $? -eq 1 ] && [ "$(head -1 "$work/out.hex")" = "" ] && [ "$(wc -l <"$work/out.hex")" -eq 2 ] &&
    grep -q '^velmora: line 1: the ciphertext contains a zero byte' "$work/stderr" ||
    fail "rekey $lenient of a line with a zero byte: $(cat "$work/out.hex" "$work/stderr")"
done
# A text that ends in a carriage return loses it when written as a line and read back, so one a
# line it is refused both ways; alone it goes through.
cr_hex=$("$velmora" encode "${old[@]}" "$(printf 'ends in CR\r')")
printf '%s\n' "$cr_hex" "$("$velmora" encode "${old[@]}" fine)" >"$work/cr.hex"
"$velmora" decode --batch "${old[@]}" -i "$work/cr.hex" >"$work/out.txt" 2>"$work/stderr"
[ $? -eq 1 ] && [ "$(cat "$work/out.txt")" = $'\nfine' ] &&
  grep -q '^velmora: line 1: the text ends in a carriage return' "$work/stderr" ||
  fail "decode --batch of a text that ends in CR: $(od -c "$work/out.txt" | head -2) $(cat "$work/stderr")"
"$velmora" decode --batch --lenient "${old[@]}" -i "$work/cr.hex" >"$work/out.txt" 2>/dev/null
[ $? -eq 1 ] && cmp -s "$work/out.txt" <(printf '\nfine\n') || fail "decode --batch --lenient of a text that ends in CR"
[ "$("$velmora" decode "${old[@]}" "$cr_hex" | od -An -c | tr -d ' \n')" = 'endsinCR\r' ] ||
  fail "decode alone of a text that ends in CR"
printf 'ends in CR\r\r\nfine\r\n' | "$velmora" encode --batch "${old[@]}" >"$work/out.hex" 2>"$work/stderr"
[ $? -eq 1 ] && [ "$(head -1 "$work/out.hex")" = "" ] &&
  [ "$("$velmora" decode --batch "${old[@]}" <"$work/out.hex" 2>/dev/null)" = $'\nfine' ] &&
  grep -q '^velmora: line 1: the text ends in a carriage return' "$work/stderr" ||
  fail "encode --batch of a text that ends in CR: $(cat "$work/out.hex" "$work/stderr")"
# An empty line with a CR LF end is an empty text, as with a LF end: only its CR goes.
printf 'a\r\n\r\nb\r\n' | "$velmora" encode --batch "${old[@]}" >"$work/out.hex" 2>"$work/stderr"
[ $? -eq 0 ] && [ ! -s "$work/stderr" ] &&
  cmp -s "$work/out.hex" <(printf 'a\n\nb\n' | "$velmora" encode --batch "${old[@]}") ||
  fail "encode --batch of an empty CR LF line: $(cat "$work/out.hex" "$work/stderr")"
# A run that fails midway leaves the old file as it was, and no temporary file beside it.
mkdir "$work/out" && printf 'the old contents\n' >"$work/out/previous"
unchanged() {  # DESCRIPTION: the old file is intact and alone in its folder
  cmp -s "$work/out/previous" <(printf 'the old contents\n') || fail "$1: the old file was changed"
  [ "$(ls -A "$work/out")" = previous ] || fail "$1: left $(ls -A "$work/out" | tr '\n' ' ')"
}
"$velmora" decode --batch "${old[@]}" -i "$work" -o "$work/out/previous" 2>"$work/stderr"
[ $? -eq 1 ] && grep -q "cannot read $work" "$work/stderr" || fail "an unreadable input: $(cat "$work/stderr")"
unchanged "an unreadable input"
"$velmora" decode --user bob --device-id "$id" -o "$work/out/previous" "$hello" 2>/dev/null
unchanged "a refused decode"
# Nor does a batch run with a failed line replace the file: a wrong old user text, a damaged line.
"$velmora" rekey --from-user bob --to-user alice --from-device-id "$id" --to-device-id "$id" -i "$work/old.hex" -o "$work/out/previous" 2>"$work/stderr"
[ $? -eq 1 ] && grep -q "6000 lines failed, so $work/out/previous is left as it was" "$work/stderr" ||
  fail "a rekey with the wrong old user text: $(tail -3 "$work/stderr")"
unchanged "a rekey with the wrong old user text"
"$velmora" decode --batch "${old[@]}" -i "$work/damaged.hex" -o "$work/out/previous" 2>/dev/null
[ $? -eq 1 ] || fail "decode --batch of damaged lines does not exit 1"
unchanged "decode --batch of damaged lines"
# A file size limit makes a write fail as a full disk does.
(ulimit -f 64; trap '' XFSZ; exec "$velmora" encode --batch "${old[@]}" -i "$work/texts" -o "$work/out/previous") 2>"$work/stderr"
[ $? -eq 1 ] && grep -q "cannot write $work/out/previous" "$work/stderr" || fail "a write that fails: $(cat "$work/stderr")"
unchanged "a write that fails"
# Over the size limit even the final flush fails (no signal ends the run), and the temporary goes.
# (The message goes through a pipe: the limit holds for a file on standard error as well.)
# (ThreadSanitizer's run time writes a file of its own at start-up, so its build cannot start there.)
if (ulimit -f 0; exec "$velmora" --version) >/dev/null 2>&1; then
  err=$( (ulimit -f 0; exec "$velmora" decode "${a[@]}" -o "$work/out/previous" "$hello") 2>&1)
  [ $? -eq 1 ] && [[ "$err" == *"cannot write $work/out/previous: File too large"* ]] || fail "a final flush that fails: $err"
  unchanged "a final flush that fails"
else
  echo "skipped: a final flush that fails (this build cannot start under ulimit -f 0)"
fi
# Exhausted memory, however little the process had from its start, is a refusal like any other
# (exit 1 and a message), never an abort. The limits run from where the program can just be
# loaded (the loader's own failure, 127, comes before any of its code runs) to where it works.
# (The sanitizers' run times reserve more address space than any such limit allows.)
if (ulimit -v 1048576; exec "$velmora" --version) >/dev/null 2>&1; then
  limit=2048
  while (ulimit -v "$limit"; exec "$velmora" --version) >/dev/null 2>&1; [ $? -eq 127 ] && ((limit < 65536)); do
    limit=$((limit + 256))
  done
  for ((limit = limit - 256; limit < 65536; limit += 4)); do
    working=1
    for command in "--version" "encode --user u --device-id $id hello"; do
      # shellcheck disable=SC2086 # the command's words
      err=$( (ulimit -v "$limit"; exec "$velmora" $command) 2>&1 >/dev/null)
      status=$?
      [ $status -eq 0 ] && continue
      working=0
      [ $status -eq 127 ] || { [ $status -eq 1 ] && [ "$err" = "velmora: out of memory" ]; } ||
        fail "velmora $command under ulimit -v $limit: exit $status ($err)"
    done
    ((working)) && break
  done
else
  echo "skipped: exhausted memory at the start (this build cannot start under ulimit -v)"
fi
# Every signal that ends the run, while it waits for more input, removes the temporary file,
# which holds decrypted text and is the user's alone from the start. (A background job starts
# with SIGINT and SIGQUIT ignored; a terminal's foreground job has them, as env gives them here.)
ulimit -c 0  # SIGQUIT, SIGXCPU and SIGABRT would leave a core
for signal in HUP INT QUIT TERM ALRM USR1 USR2 VTALRM PROF XCPU IO PWR ABRT RTMIN RTMAX; do
  rm -f "$work/fifo" && mkfifo "$work/fifo"
  exec 7<>"$work/fifo"
  head -100 "$work/old.hex" >&7
  env --default-signal=INT,QUIT "$velmora" decode --batch "${old[@]}" -o "$work/out/previous" <"$work/fifo" 7>&- 2>/dev/null &
  pid=$!
  # Until the temporary file is there, however long that takes, or the host has ended.
  while [ "$(ls -A "$work/out" | wc -l)" -le 1 ] && running "$pid"; do sleep 0.05; done
  mode=$(stat -c %a "$work"/out/.previous.* 2>&1)
  [ "$mode" = 600 ] || fail "SIG$signal: the temporary file's permissions: $mode"
  kill -s "$signal" "$pid"
  wait "$pid" 2>/dev/null
  status=$?
  exec 7>&-
  [ "$status" -eq $((128 + $(kill -l "$signal"))) ] || fail "SIG$signal: exit $status"
  unchanged "SIG$signal"
done
# A run that ends well replaces the file; decrypted text is the user's alone in a new file, and a
# replaced file keeps its permissions.
(umask 022
  "$velmora" decode --batch "${old[@]}" -i "$work/old.hex" -o "$work/out/texts" &&
  "$velmora" decode "${a[@]}" -o "$work/out/hello" "$hello" &&
  "$velmora" encode --batch "${old[@]}" -i "$work/texts" -o "$work/out/hex" &&
  chmod 640 "$work/out/previous" && "$velmora" decode "${a[@]}" -o "$work/out/previous" "$hello") ||
  fail "runs with -o"
[ "$(stat -c %a "$work/out/texts") $(stat -c %a "$work/out/hello") $(stat -c %a "$work/out/hex")" = "600 600 644" ] ||
  fail "permissions of new files: $(stat -c '%n %a' "$work"/out/*)"
[ "$(stat -c %a "$work/out/previous")" = 640 ] || fail "a replaced file's permissions: $(stat -c %a "$work/out/previous")"
cmp -s "$work/out/texts" "$work/texts" && [ "$(cat "$work/out/previous")" = "Hello, Velmora!" ] || fail "the files written with -o"
[ "$(ls -A "$work/out" | wc -l)" -eq 4 ] || fail "temporary files left: $(ls -A "$work/out")"
# Replacing -o does what a careful user expects of each kind of file: a read-only file and one
# with other names (hard links) are refused, and -f (--force) replaces them (read-only stays
# read-only; the other names keep the old contents); a file keeps its owner and group where the
# run may give them.
mkdir "$work/kinds"
printf 'kept\n' >"$work/kinds/ro" && chmod 444 "$work/kinds/ro"
printf 'kept\n' >"$work/kinds/linked" && ln "$work/kinds/linked" "$work/kinds/other-name"
for row in "ro|is read-only; -f (--force) replaces it, and the new file keeps its permissions" \
  "linked|has 2 names (hard links), and the others would go on holding the old contents"; do
  name=${row%%|*}
  t "-o of a file that $name"              1 "" "$work/kinds/$name ${row#*|}"                encode "${a[@]}" -o "$work/kinds/$name" 'Hello, Velmora!'
  [ "$(cat "$work/kinds/$name")" = kept ] || fail "-o of $name: the file was changed"
  t "-o of $name, forced"                  0 "" ""                                          encode "${a[@]}" --force -o "$work/kinds/$name" 'Hello, Velmora!'
  [ "$(cat "$work/kinds/$name")" = "$hello" ] || fail "-f -o of $name: $(cat "$work/kinds/$name")"
done
[ "$(stat -c %a "$work/kinds/ro")" = 444 ] || fail "a forced read-only file's permissions: $(stat -c %a "$work/kinds/ro")"
[ "$(cat "$work/kinds/other-name")" = kept ] || fail "the other name of a forced file: $(cat "$work/kinds/other-name")"
[ "$(ls -A "$work/kinds" | wc -l)" -eq 3 ] || fail "temporary files left: $(ls -A "$work/kinds")"
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  # root keeps another account's file that account's, and its group's.
  printf 'kept\n' >"$work/kinds/theirs" && chown nobody:daemon "$work/kinds/theirs" && chmod 640 "$work/kinds/theirs"
  "$velmora" decode "${a[@]}" -o "$work/kinds/theirs" "$hello" || fail "root's -o of another account's file"
  [ "$(stat -c '%U:%G %a' "$work/kinds/theirs")" = "nobody:daemon 640" ] ||
    fail "root's -o of another account's file: $(stat -c '%U:%G %a' "$work/kinds/theirs")"
  # An account may give its own groups, and no other owner: refused, and forced without the
  # group's permissions, which would go to its own group instead.
  chmod 777 "$work" "$work/kinds" && chmod 666 "$work/kinds/theirs"
  as_other=(setpriv --reuid=nobody --regid=nogroup --groups daemon --)
  # Only where that account can load the program: a build inside a folder of root's alone (the
  # release's second run, in a private temporary folder) keeps its libraries out of reach.
  if ! "${as_other[@]}" "$velmora" --version >/dev/null 2>&1; then
    echo "skipped: -o as another account (nobody cannot load $velmora from where it is)"
  else
  "${as_other[@]}" "$velmora" decode "${a[@]}" -o "$work/kinds/theirs" "$hello" || fail "-o of a file of one's group"
  [ "$(stat -c '%U:%G %a' "$work/kinds/theirs")" = "nobody:daemon 666" ] ||
    fail "-o of a file of one's group: $(stat -c '%U:%G %a' "$work/kinds/theirs")"
  chown root:root "$work/kinds/theirs"
  "${as_other[@]}" "$velmora" encode "${a[@]}" -o "$work/kinds/theirs" x 2>"$work/stderr"
  [ $? -eq 1 ] && grep -q "its owner and group cannot be kept" "$work/stderr" && [ "$(cat "$work/kinds/theirs")" = "Hello, Velmora!" ] ||
    fail "-o of another account's file: $(cat "$work/stderr")"
  "${as_other[@]}" "$velmora" encode "${a[@]}" -f -o "$work/kinds/theirs" x || fail "-f -o of another account's file"
  [ "$(stat -c '%U:%G %a' "$work/kinds/theirs")" = "nobody:nogroup 606" ] ||
    fail "-f -o of another account's file: $(stat -c '%U:%G %a' "$work/kinds/theirs")"
  fi
  chmod 700 "$work"
fi
# A closed pipe is a message and status 1, not a signal.
"$velmora" encode --batch "${old[@]}" -i "$work/texts" 2>"$work/stderr" | head -c 10 >/dev/null
status=${PIPESTATUS[0]}
[ "$status" -eq 1 ] && grep -q "cannot write standard output: Broken pipe" "$work/stderr" ||
  fail "a closed pipe: exit $status, $(cat "$work/stderr")"

# On a terminal a decoded text gets a line end after it, and a text that ends in one is said to.
if command -v script >/dev/null; then
  got=$(script -qec "'$velmora' decode --user alice --device-id $id $hello" /dev/null </dev/null | od -An -c | tr -d ' \n')
  [ "$got" = 'Hello,Velmora!\r\n' ] || fail "decode on a terminal: $got"
  got=$(script -qec "printf 'hi\\n' | '$velmora' encode --user u" /dev/null </dev/null)
  [ "$(grep -c 'ends in a line end' <<<"$got")" -eq 1 ] || fail "no hint of the final line end on a terminal: $got"
  got=$(script -qec "printf 'hi' | '$velmora' encode --user u" /dev/null </dev/null)
  [[ "$got" != *"line end"* ]] || fail "a hint without a final line end: $got"
fi
printf 'hi\n' | "$velmora" encode --user u 2>&1 >/dev/null | grep -q . && fail "a hint when standard error is no terminal"

# On a terminal, a large input shows its progress on standard error.
if command -v script >/dev/null; then
  seq 20000 >"$work/many"
  got=$(script -qec "'$velmora' encode --batch --user u -i '$work/many' -o /dev/null" /dev/null </dev/null)
  [[ "$got" == *"10000 lines done, 44% of 0.1 MB"* ]] || fail "no progress line with its share on a terminal: $got"
  got=$(script -qec "seq 20000 | '$velmora' encode --batch --user u -o /dev/null" /dev/null </dev/null)
  [[ "$got" == *"20000 lines done"* && "$got" != *"%"* ]] || fail "progress of an input of unknown size: $got"
  # The results go to the terminal: no progress line among them.
  got=$(script -qec "'$velmora' encode --batch --user u -i '$work/many'" /dev/null </dev/null)
  [[ "$got" != *"lines done"* ]] && [ "$(grep -c '^[0-9A-F]\{32\}' <<<"$got")" -eq 20000 ] ||
    fail "progress mixed into output on the same terminal"
fi

[ "$failures" -eq 0 ] && echo "all command-line checks passed"
exit "$failures"
