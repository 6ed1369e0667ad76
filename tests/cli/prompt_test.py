"""The user text asked on a terminal: echo off while it is typed, asked twice for encode (and a
mismatch refused), once for decode, old and new for rekey, and the echo back on afterwards, also
when a signal ends the run at the question.
   prompt_test.py VELMORA"""
import os
import pty
import signal
import sys
import termios

velmora = sys.argv[1]
ID = "7806f85a-1b1a-453d-bb46-ca72aea6893a"
HELLO = "0905CFB50588C54F6C99B581E8EA781E"  # 'Hello, Velmora!' under ID and the user text alice
failures = []


def run(arguments, answers, piped=None):
    """Runs velmora on a new terminal, typing each answer after its question; returns the exit
    status, everything the terminal showed, and whether the echo was off at every question and
    on again once the run ended. piped: bytes given on standard input through a pipe instead of
    the terminal, as in `echo hello | velmora encode` typed at one."""
    reader = None
    if piped is not None:
        reader, writer = os.pipe()
        os.write(writer, piped)
        os.close(writer)
    pid, terminal = pty.fork()
    if pid == 0:
        if reader is not None:
            os.dup2(reader, 0)
        os.execv(velmora, [velmora] + arguments)
    if reader is not None:
        os.close(reader)
    shown = b""
    echo_off = True
    pending = list(answers)
    while True:
        try:
            chunk = os.read(terminal, 4096)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
        if pending and shown.endswith(b": "):
            echo_off = echo_off and not (termios.tcgetattr(terminal)[3] & termios.ECHO)
            os.write(terminal, pending.pop(0).encode() + b"\n")
    _, status = os.waitpid(pid, 0)
    echo_off = echo_off and bool(termios.tcgetattr(terminal)[3] & termios.ECHO)
    os.close(terminal)
    return os.waitstatus_to_exitcode(status), shown.decode(errors="replace"), echo_off


def check(what, condition, shown):
    if not condition:
        failures.append(f"{what}: {shown!r}")


status, shown, echo_off = run(["encode", "--device-id", ID, "Hello, Velmora!"], ["alice", "alice"])
check("encode asks twice, with the echo off", status == 0 and HELLO in shown and echo_off and "alice" not in shown
      and shown.lower().count("user text") == 2, shown)
status, shown, _ = run(["encode", "--device-id", ID, "Hello, Velmora!"], ["alice", "alicf"])
check("encode refuses two user texts that differ", status == 1 and "differ" in shown and HELLO not in shown, shown)
status, shown, echo_off = run(["decode", "--device-id", ID, HELLO], ["alice"])
check("decode asks once", status == 0 and "Hello, Velmora!" in shown and shown.lower().count("user text") == 1 and echo_off
      and "alice" not in shown, shown)
# Standard input is the text, as in `echo hello | velmora encode` and `velmora encode -i f |
# velmora decode -o g`: the user text is asked on the terminal all the same (/dev/tty).
status, shown, echo_off = run(["encode", "--device-id", ID], ["alice", "alice"], piped=b"Hello, Velmora!")
check("encode of piped text asks on the terminal", status == 0 and HELLO in shown and echo_off and "alice" not in shown
      and shown.lower().count("user text") == 2, shown)
status, shown, echo_off = run(["decode", "--device-id", ID], ["alice"], piped=HELLO.encode() + b"\n")
check("decode of a piped ciphertext asks on the terminal", status == 0 and "Hello, Velmora!" in shown and echo_off
      and "alice" not in shown, shown)
status, shown, _ = run(["decode", "--device-id", ID, HELLO], [""])
check("an empty user text typed", status == 2 and "must not be empty" in shown, shown)
status, shown, _ = run(["decode", "--device-id", ID, HELLO], ["ali\0ce"])
check("a user text typed with a zero byte", status == 2 and "contains a zero byte" in shown, shown)

# A signal at the question (Ctrl+\ sends SIGQUIT, a closed window SIGHUP) turns the echo back on.
for number in (signal.SIGQUIT, signal.SIGHUP, signal.SIGTERM):
    pid, terminal = pty.fork()
    if pid == 0:
        os.execv(velmora, [velmora, "decode", "--device-id", ID, HELLO])
    shown = b""
    while not shown.endswith(b": "):
        try:
            chunk = os.read(terminal, 4096)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
    os.kill(pid, number)
    _, status = os.waitpid(pid, 0)
    echo_on = bool(termios.tcgetattr(terminal)[3] & termios.ECHO)
    os.close(terminal)
    check(f"{number.name} at the question", os.waitstatus_to_exitcode(status) == -number and echo_on, shown)

work = os.environ.get("TMPDIR", "/tmp")
hex_file = os.path.join(work, f"velmora-prompt-{os.getpid()}.hex")
with open(hex_file, "w") as f:
    f.write(HELLO + "\n")
try:
    status, shown, echo_off = run(["rekey", "--from-device-id", ID, "--to-device-id", ID, "-i", hex_file],
                                  ["alice", "bob", "bob"])
    check("rekey asks the old user text once and the new twice", status == 0 and "Old user text" in shown
          and shown.count("New user text") == 1 and echo_off and "bob" not in shown, shown)
    # Standard input is the terminal here, and it is the input: nothing is asked.
    pid, terminal = pty.fork()
    if pid == 0:
        os.execv(velmora, [velmora, "decode", "--batch", "--device-id", ID])
    shown = os.read(terminal, 4096).decode(errors="replace")
    _, status = os.waitpid(pid, 0)
    check("no question when the terminal is the input", os.waitstatus_to_exitcode(status) == 2 and "no user text" in shown
          and "the input comes from the terminal" in shown, shown)
finally:
    os.unlink(hex_file)

for failure in failures:
    print("FAILED:", failure, file=sys.stderr)
if not failures:
    print("all terminal question checks passed")
sys.exit(len(failures))
