#!/usr/bin/env bash
# The Windows host under wine, for what only a Windows process shows: files compared by volume
# and file index (links, \\?\ names, another case, standard input), replacement of -o, a
# closed pipe, the wide command line, and the console (its echo, Ctrl+C) on a terminal.
#   wine_test.sh WINE_RUN VELMORA_EXE WIDE_LAUNCH_EXE
set -uo pipefail
absolute() { echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"; }
run=("$(absolute "$1")" "$(absolute "$2")")
launch="$(absolute "$3")"
windows_path() { echo "Z:$(echo "$1" | tr / '\\')"; }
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
grep -q '^build: .*Windows' version.txt && grep -q '^AES: ' version.txt && grep -q '^SHA-256: ' version.txt && grep -q '^hex: ' version.txt ||
  fail "--version --verbose: $(cat version.txt)"

# A closed pipe is a message and status 1.
"${run[@]}" encode --batch --user u --device-id "$id" -i old.hex 2>stderr | head -c 10 >/dev/null
status=${PIPESTATUS[0]}
[ "$status" -eq 1 ] && grep -q "cannot write standard output: Broken pipe" stderr ||
  fail "a closed pipe: exit $status, $(cat stderr)"

# An unpaired surrogate cannot be made UTF-8: refused, never taken as U+FFFD. (Wine makes a
# Linux argument valid UTF-16, so a Windows launcher passes the units.)
for argument in 'text \ud800' 'text \udc00 after' '\udfff'; do
  "${run[0]}" "$launch" "$(windows_path "${run[1]}")" encode --user u --device-id "$id" "$argument" >out.txt 2>stderr
  [ $? -eq 2 ] && [ ! -s out.txt ] && grep -q "argument 6 is not valid UTF-16 text" stderr ||
    fail "an unpaired surrogate in '$argument': $(cat out.txt stderr)"
done
"${run[0]}" "$launch" "$(windows_path "${run[1]}")" encode --user u --device-id "$id" 'Gr\u00fc\u00dfe \ud83d\ude00' >out.txt &&
  [ "$(tr -d '\r' <out.txt)" = "$("${run[@]}" encode --user u --device-id "$id" 'Grüße 😀')" ] ||
  fail "the launcher's own text: $(cat out.txt)"

# On a terminal wine gives the program a console: the question is asked with its echo off, and
# Ctrl+C typed while -o is being written removes the temporary file. (GenerateConsoleCtrlEvent
# needs such a console too: without a terminal wine refuses it, so only typed keys are tried.)
if command -v python3 >/dev/null; then
  python3 - "${run[@]}" "$id" "$hello" <<'PYTHON' || failures=$((failures + 1))
import os, pty, re, select, sys, time
wine, velmora, device, hello = sys.argv[1:]
failures = 0
ESCAPES = re.compile(rb"\x1b\[([0-9;?]*)([A-Za-z])")


def plain(shown):
    """The console's output without its cursor moves; a move to the right was a space."""
    return ESCAPES.sub(lambda m: b" " * int(m[1] or 1) if m[2] == b"C" else b"", shown)


def start(*arguments):
    pid, terminal = pty.fork()
    if pid == 0:
        os.execv("/bin/bash", ["bash", wine, velmora, *arguments])
    return pid, terminal


def read(terminal, seconds=None, until=None):
    """What the console shows, to its end (or until the text until, or for seconds at most)."""
    shown, end = b"", None if seconds is None else time.time() + seconds
    while (end is None or time.time() < end) and not (until and until in plain(shown)):
        if select.select([terminal], [], [], 0.2)[0]:
            try:
                chunk = os.read(terminal, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
    return plain(shown).decode(errors="replace")


def settled(session):
    """Waits until no thread of the session (the host and its console) has had anything to run
    for half a second: the host is then waiting for input, however slowly a loaded machine got it
    there."""
    quiet = 0
    while quiet < 10:
        busy = False
        for process in os.listdir("/proc"):
            try:
                with open(f"/proc/{process}/stat") as stat:
                    if not process.isdigit() or int(stat.read().rsplit(")", 1)[1].split()[3]) != session:
                        continue
                for thread in os.listdir(f"/proc/{process}/task"):
                    with open(f"/proc/{process}/task/{thread}/stat") as stat:
                        busy |= stat.read().rsplit(")", 1)[1].split()[0] in "RD"
            except (OSError, ValueError):
                continue
        quiet = 0 if busy else quiet + 1
        time.sleep(0.05)


def fail(what):
    global failures
    failures += 1
    print("FAILED:", what, file=sys.stderr)


pid, terminal = start("decode", "--device-id", device, hello)
shown = read(terminal, until=b"User text: ")
# Wine's console echoes and loses keys typed before the read starts, so the answer waits for it.
settled(pid)
os.write(terminal, b"alice\r")
shown += read(terminal)  # to the end: wine ends only once its console output is read
os.waitpid(pid, 0)
if "Hello, Velmora!" not in shown or "alice" in shown:
    fail(f"the question on the console: {shown!r}")

with open("out/previous", "w") as f:
    f.write("old\n")
pid, terminal = start("encode", "--batch", "--user", "u", "--device-id", device, "-o", "out\\previous")
ended = False
while len(os.listdir("out")) < 2 and not ended:  # the temporary file, however long it takes
    ended = os.waitpid(pid, os.WNOHANG)[0] == pid
    time.sleep(0.1)
os.write(terminal, b"one line\r")
read(terminal, 1)  # a line perhaps written, perhaps not yet: Ctrl+C must remove the file either way
os.write(terminal, b"\x03")
read(terminal)
if not ended:
    os.waitpid(pid, 0)
left = sorted(os.listdir("out"))
if left != ["previous"] or open("out/previous").read() != "old\n":
    fail(f"Ctrl+C while -o is written: {left}")
sys.exit(failures)
PYTHON
fi

[ "$failures" -eq 0 ] && echo "all Windows command-line checks passed"
exit "$failures"
