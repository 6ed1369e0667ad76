#!/usr/bin/env python3
"""A host in Python: loads the library with ctypes and makes one round trip of a text through
its five exported functions, on this machine's device identity.

    python3 python_host.py [LIBRARY [USER_TEXT [TEXT]]]

LIBRARY is the path of libVelmora.so.1 (or Velmora.dll); without it the system's loader looks
for the library by name. Texts go to the library as UTF-8, the encoding Velmora recommends, so
that every host on every platform makes the same ciphertext of the same text.
"""
import ctypes
import sys
import threading

RESULTS = {
    0: "done",
    1: "not ready: no device identifier on this machine, or no user text set yet",
    2: "refused: a NULL pointer, an empty user text, or an input over its limit",
    3: "memory ran out; nothing changed",
}


class VelmoraError(Exception):
    def __init__(self, call, result):
        super().__init__(f"{call} answered {result} ({RESULTS.get(result, 'unknown result')})")
        self.result = result


class Velmora:
    """The five functions, each encrypt or decrypt kept together with its getter.

    A result is the last one of its direction in the whole process, so a host whose threads
    encrypt (or decrypt) at once holds a lock of its own across the two calls.
    """

    def __init__(self, path=None):
        default = "Velmora.dll" if sys.platform == "win32" else "libVelmora.so.1"
        # The functions use the platform's C calling convention: ctypes.CDLL.
        self._library = ctypes.CDLL(path or default)
        self._lock = threading.Lock()
        length_and_text = [ctypes.POINTER(ctypes.c_int), ctypes.c_char_p]
        for name, arguments in (("KVX_SetUserInfo", [ctypes.c_char_p]),
                                ("KVX_EncodeAESCBC", length_and_text),
                                ("KVX_DecodeAESCBC", length_and_text),
                                ("KVX_GetEncodedData", [ctypes.c_char_p]),
                                ("KVX_GetDecodedData", [ctypes.c_char_p])):
            function = getattr(self._library, name)
            function.argtypes = arguments
            function.restype = ctypes.c_int

    def _call(self, name, *arguments):
        result = getattr(self._library, name)(*arguments)
        if result != 0:
            raise VelmoraError(name, result)

    def set_user(self, user_text):
        self._call("KVX_SetUserInfo", user_text.encode("utf-8"))

    def _run(self, run, get, data):
        length = ctypes.c_int()
        with self._lock:
            self._call(run, ctypes.byref(length), data)
            # The reported length counts the terminating zero byte.
            buffer = ctypes.create_string_buffer(length.value)
            self._call(get, buffer)
        return buffer.raw[: length.value - 1]

    def encrypt(self, text):
        return self._run("KVX_EncodeAESCBC", "KVX_GetEncodedData", text.encode("utf-8")).decode("ascii")

    def decrypt(self, ciphertext):
        # A ciphertext made under another key gives meaningless bytes, not an error: they may
        # not even be UTF-8.
        return self._run("KVX_DecodeAESCBC", "KVX_GetDecodedData", ciphertext.encode("ascii")).decode(
            "utf-8", errors="replace")


def main(arguments):
    path = arguments[0] if len(arguments) > 0 else None
    user_text = arguments[1] if len(arguments) > 1 else "python user"
    text = arguments[2] if len(arguments) > 2 else "Grüße from Python"
    try:
        velmora = Velmora(path)
        velmora.set_user(user_text)
        ciphertext = velmora.encrypt(text)
        back = velmora.decrypt(ciphertext)
    except (OSError, VelmoraError) as error:
        print(f"python host: {error}", file=sys.stderr)
        return 1
    print(f"encrypted {text!r}: {ciphertext}")
    print(f"decrypted: {back!r}")
    if back != text:
        print("Round trip FAILED: the text came back changed.", file=sys.stderr)
        return 1
    print("Round trip complete: the text came back unchanged.")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
