"""The Python package's check program; check_binding.sh runs it and says what it must print."""
import ctypes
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
                 velmora.OutOfMemoryError: "OutOfMemory", velmora.BufferTooSmallError: "TooSmall",
                 velmora.ZeroByteError: "ZeroByte", velmora.NotUtf8Error: "NotUtf8",
                 velmora.NotCiphertextError: "NotCiphertext",
                 velmora.NotAKeyError: "NotAKey", velmora.VelmoraError: "Unknown"}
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
    expect("text with a zero byte", "5 ZeroByte", velmora.encrypt, "a\0b")
    expect("bytes with a zero byte", "5 ZeroByte", velmora.encrypt, b"a\0b")
    expect("user text with a zero byte", "5 ZeroByte", velmora.set_user_text, "a\0b")
    expect("ciphertext with a zero byte", "5 ZeroByte", velmora.decrypt, block + "\0" + block)
    # Strict by default: what is not whole blocks of hexadecimal digits is no ciphertext.
    for what, hex_text in (("ZZ", "ZZ"), ("an odd length", ciphertexts[0][:-1]), ("half a block", block[:16]),
                           ("a digit short of two blocks", ciphertexts[3][:63])):
        expect(f"strict decrypt of {what}", "6 NotCiphertext", velmora.decrypt, hex_text)
    expect("lenient decrypt of ZZ", "ok", velmora.decrypt, "ZZ", "utf-8", "replace", False)
    if velmora.decrypt(ciphertexts[0][:32] + "ZZ", strict=False) != velmora.decrypt(ciphertexts[0][:32],
                                                                                   strict=False):
        fail("lenient decrypt: a pair of non-digits after a block gave another text")
    if "4097 bytes" not in str(outcome_error(velmora.encrypt, "a" * 4097)):
        fail("the refusal of a long text does not say its length")
    keys(user, texts, ciphertexts)
    not_utf8(user)
    try:
        velmora.encrypt(7)
        fail("7 was encrypted")
    except TypeError:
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


def not_utf8(user):
    """Nothing is replaced on the way in or out: what has no UTF-8 is refused (a NotUtf8Error, which
    is a RefusedError and a UnicodeError), and only the caller's own choice gives the bytes or U+FFFD."""
    latin = velmora.encrypt(b"caf\xe9")
    with velmora.Key(user) as key:
        for what, call, arguments in (
                ("a decrypted text that is not UTF-8", key.decrypt, (latin,)),
                ("the same by the module-level decrypt", velmora.decrypt, (latin,)),
                ("the same, leniently", key.decrypt, (latin, "utf-8", "strict", False)),
                ("a decrypted text that is not ASCII, asked for", key.decrypt, (latin, "ascii")),
                ("a text with a lone surrogate", key.encrypt, ("caf\ud800",)),
                ("a module-level text with a lone surrogate", velmora.encrypt, ("\udc00",)),
                ("a user text with a lone surrogate", velmora.Key, ("caf\ud800",)),
                ("set_user_text with a lone surrogate", velmora.set_user_text, ("\udfff",)),
                ("a ciphertext with a lone surrogate", key.decrypt, (latin[:30] + "\ud800",))):
            expect(what, "2 NotUtf8", call, *arguments)
            error = outcome_error(call, *arguments)
            # The text is a secret: not in the message, nor in an exception chained to it.
            if error is not None and (not isinstance(error, UnicodeError) or "caf" in str(error) or
                                      error.__context__ is not None or error.__cause__ is not None):
                fail(f"{what}: {error!r}, with {error.__context__!r} as its context")
        for what, got, wanted in (("the bytes, asked for", key.decrypt(latin, encoding=None), b"caf\xe9"),
                                  ("U+FFFD, asked for", key.decrypt(latin, errors="replace"), "caf\ufffd"),
                                  ("Latin-1, asked for", key.decrypt(latin, "latin-1"), "caf\xe9")):
            if got != wanted:
                fail(f"a decrypted text that is not UTF-8, {what}: {got!r}, expected {wanted!r}")
    if velmora.encrypt("x") != velmora.Key(user).encrypt("x"):
        fail("a refused set_user_text changed the module-level key")


def outcome_error(call, *arguments):
    try:
        call(*arguments)
    except velmora.VelmoraError as error:
        return error
    return None


def destroyed(what, key, handle):
    """A closed key: the binding holds no handle any more, and the library no longer has the key
    (a key only dropped by the binding would stay alive there, its material unwiped)."""
    if not key.closed:
        fail(f"{what}: the key does not say it is closed")
    if velmora.load().KVX_DestroyKey(handle) != 7:
        fail(f"{what}: the library still held the key")


def keys(user, texts, ciphertexts):
    """Keys beside the module-level calls: the same ciphertexts, several at once, closed for good."""
    other = velmora.Key("another user")
    other_handle = other._handle  # pylint: disable=protected-access
    with velmora.Key(user) as key, velmora.Key(user.encode("utf-8")) as twin:
        handle = key._handle  # pylint: disable=protected-access
        for text, ciphertext in zip(texts, ciphertexts):
            if key.encrypt(text) != ciphertext or twin.decrypt(ciphertext) != text:
                fail(f"a key and the module-level calls differ on a text of {len(text)} characters")
            if other.encrypt(text) == ciphertext:
                fail("a key of another user text gave the same ciphertext")
        if key.decrypt(other.encrypt("x"), encoding=None, strict=False) == b"x":
            fail("another key's ciphertext decrypted to its text")
    expect("a key closed by with", "7 NotAKey", key.encrypt, "x")
    expect("a key closed by with, decrypting", "7 NotAKey", key.decrypt, ciphertexts[0])
    other.close()
    other.close()
    expect("a key closed twice", "7 NotAKey", other.decrypt, ciphertexts[0])
    destroyed("a key closed by with", key, handle)
    destroyed("a key closed twice", other, other_handle)
    expect("a key of an empty user text", "2 Refused", velmora.Key, b"")
    if not 10000 <= velmora.library_version() < 20000:
        fail(f"library version {velmora.library_version()}")

    # One key from 8 threads at once, each with texts of other lengths.
    wrong = []
    shared = velmora.Key(user)

    def work(first):
        for i in range(300):
            k = (first + i) % len(texts)
            if shared.encrypt(texts[k]) != ciphertexts[k] or shared.decrypt(ciphertexts[k]) != texts[k]:
                wrong.append(k)

    threads = [threading.Thread(target=work, args=(t,)) for t in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    shared.close()
    if wrong:
        fail(f"{len(wrong)} wrong results from one key in 8 threads at once")


def two_copies(plugin_file, user, rounds):
    """4 Python threads of round trips (two on the module-level calls, two on keys of their own
    where the binding has keys) while a C plugin in the same process runs 4 threads on the five
    functions under another user text. Prints the wrong round trips of each side and "crashed"
    never: a crash ends the process."""
    texts = ["" if n == 0 else ("é" * n + "ascii text of other lengths")[: n * 7 % 600] for n in range(61)]
    velmora.set_user_text(user)
    expected = [velmora.encrypt(text) for text in texts]
    plugin = ctypes.CDLL(plugin_file)
    plugin.plugin_stop.restype = ctypes.c_long
    plugin.plugin_rounds.restype = ctypes.c_long
    wrong = []

    def work(first, own_key):
        key = velmora.Key(user) if own_key else None
        encrypt, decrypt = (key.encrypt, key.decrypt) if key else (velmora.encrypt, velmora.decrypt)
        for i in range(rounds):
            k = (first + i * 7) % len(texts)
            try:
                ciphertext = encrypt(texts[k])
                if ciphertext != expected[k] or decrypt(ciphertext) != texts[k]:
                    wrong.append(k)
            except velmora.VelmoraError:
                wrong.append(k)

    if plugin.plugin_start(4) != 0:
        print("the plugin did not start", file=sys.stderr)
        return 1
    threads = [threading.Thread(target=work, args=(t, t % 2 == 1 and hasattr(velmora, "Key"))) for t in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    plugin_wrong = plugin.plugin_stop()
    print(f"{len(wrong)} of {4 * rounds} wrong in the binding, {plugin_wrong} of {plugin.plugin_rounds()} in the "
          "plugin beside it")
    return 0 if not wrong and plugin_wrong == 0 and plugin.plugin_rounds() > 0 else 1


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
    if len(arguments) == 4 and arguments[0] == "two-copies":
        sys.exit(two_copies(arguments[1], arguments[2], int(arguments[3])))
    if arguments == ["fail"]:
        sys.exit(failing())
    print("usage: python_check.py real USER_TEXT TEXTS_FILE | python_check.py fail | "
          "python_check.py two-copies PLUGIN USER_TEXT ROUNDS", file=sys.stderr)
    sys.exit(2)
