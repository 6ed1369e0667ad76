"""The Python package's check program; check_binding.sh runs it and says what it must print."""
import sys
import threading

import velmora

failures = []


def fail(what):
    print(f"FAILED: {what}", file=sys.stderr)
    failures.append(what)


def outcome(call, *arguments):
    """"ok", or the code and the name of the exception raised for it."""
    try:
        call(*arguments)
        return "ok"
    except velmora.VelmoraError as error:
        names = {velmora.NotReadyError: "NotReady", velmora.RefusedError: "Refused",
                 velmora.OutOfMemoryError: "OutOfMemory", velmora.VelmoraError: "Unknown"}
        return f"{error.result} {names[type(error)]}"


def expect(what, expected, call, *arguments):
    got = outcome(call, *arguments)
    if got != expected:
        fail(f"{what}: {got}, expected {expected}")


def real(user, texts_file):
    block = "0" * 32
    expect("encrypt before a user text", "1 NotReady", velmora.encrypt, "x")
    expect("decrypt before a user text", "1 NotReady", velmora.decrypt, block)
    expect("empty user text", "2 Refused", velmora.set_user_text, "")
    velmora.set_user_text(user)

    with open(texts_file, "rb") as file:
        raw = file.read().split(b"\n")[:-1]
    texts = [line.decode("utf-8") for line in raw]
    ciphertexts = []
    for text, data in zip(texts, raw):
        ciphertext = velmora.encrypt(text)
        if velmora.encrypt(data) != ciphertext:
            fail(f"the bytes of a text of {len(data)} bytes give another ciphertext")
        if velmora.decrypt(ciphertext) != text or velmora.decrypt(ciphertext.lower()) != text:
            fail(f"round trip of a text of {len(data)} bytes")
        if velmora.decrypt(ciphertext, encoding=None) != data:
            fail(f"round trip of the bytes of a text of {len(data)} bytes")
        ciphertexts.append(ciphertext)
    sys.stdout.write("".join(c + "\n" for c in ciphertexts))

    expect("text over 4096 bytes", "2 Refused", velmora.encrypt, "a" * 4097)
    expect("ciphertext over 8224 characters", "2 Refused", velmora.decrypt, "0" * 8225)
    expect("text with a zero byte", "2 Refused", velmora.encrypt, "a\0b")
    expect("bytes with a zero byte", "2 Refused", velmora.encrypt, b"a\0b")
    expect("user text with a zero byte", "2 Refused", velmora.set_user_text, "a\0b")
    expect("ciphertext with a zero byte", "2 Refused", velmora.decrypt, block + "\0" + block)
    for call, argument, error in ((velmora.encrypt, "\ud800", UnicodeEncodeError), (velmora.encrypt, 7, TypeError)):
        try:
            call(argument)
            fail(f"{argument!r} was encrypted")
        except error:
            pass

    # Texts of different lengths in each thread, so that a result copied out for another
    # thread shows as a wrong text. ctypes lets go of the interpreter lock during each call.
    wrong = []

    def work(first):
        for i in range(300):
            k = (first + i) % len(texts)
            try:
                if velmora.encrypt(texts[k]) != ciphertexts[k]:
                    wrong.append(k)
                if velmora.decrypt(ciphertexts[k]) != texts[k]:
                    wrong.append(k)
            except velmora.VelmoraError:
                wrong.append(k)

    threads = [threading.Thread(target=work, args=(t,)) for t in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if wrong:
        fail(f"{len(wrong)} wrong results from 8 threads at once")
    return 1 if failures else 0


def failing():
    print(outcome(velmora.set_user_text, "u"))
    for _ in range(2):
        print(outcome(velmora.encrypt, "x"))
        print(outcome(velmora.decrypt, "00"))
    return 0


if __name__ == "__main__":
    arguments = sys.argv[1:]
    if len(arguments) == 3 and arguments[0] == "real":
        sys.exit(real(arguments[1], arguments[2]))
    if arguments == ["fail"]:
        sys.exit(failing())
    print("usage: python_check.py real USER_TEXT TEXTS_FILE | python_check.py fail", file=sys.stderr)
    sys.exit(2)
