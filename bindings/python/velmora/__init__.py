"""Velmora for Python: encrypts short texts into hexadecimal ciphertext and back, under a key
that the library derives from this machine's device identifier and a user text.

    import velmora
    velmora.set_user_text("alice")
    ciphertext = velmora.encrypt("Grüße")
    text = velmora.decrypt(ciphertext)

Texts cross as UTF-8 bytes (str is encoded here; bytes pass as they are): another encoding
would give another ciphertext of the same non-ASCII text. Each encrypt and decrypt is kept
together with its getter under a lock of this module, since the library keeps only the
process's last result of each direction. A result other than OK raises a VelmoraError:
NotReadyError, RefusedError or OutOfMemoryError (also a MemoryError).

The library is loaded on first use from the path in VELMORA_LIBRARY, else from beside this
package (libVelmora.so.1 or Velmora.dll in its folder), else by the system's search for
libVelmora.so.1 (Linux) or Velmora.dll (Windows, where LibMareth.dll must lie beside it).
"""
import ctypes
import os
import sys
import threading

__all__ = [
    "MAX_TEXT_BYTES", "MAX_CIPHERTEXT_LENGTH", "VelmoraError", "NotReadyError", "RefusedError",
    "OutOfMemoryError", "set_user_text", "encrypt", "decrypt", "load",
]

MAX_TEXT_BYTES = 4096
MAX_CIPHERTEXT_LENGTH = 8224

LIBRARY_NAME = "Velmora.dll" if sys.platform == "win32" else "libVelmora.so.1"


class VelmoraError(Exception):
    """A result other than OK; ``result`` is the library's code, ``call`` the function."""

    description = "unknown to this binding: is the library newer than it?"

    def __init__(self, result, call):
        super().__init__(f"{call}: {self.describe(result)}")
        self.result = result
        self.call = call

    @classmethod
    def describe(cls, result):
        if cls is VelmoraError:
            return f"result {result}, {cls.description}"
        return cls.description


class NotReadyError(VelmoraError):
    description = ("not ready: set a user text first (velmora.set_user_text), and make sure this "
                   "machine has a device identifier (`velmora device-id` prints it)")


class RefusedError(VelmoraError, ValueError):
    description = ("refused: the user text is empty, the text is over 4096 bytes or the ciphertext "
                   "over 8224 characters, or the text holds a zero byte")


class OutOfMemoryError(VelmoraError, MemoryError):
    description = "memory ran out inside the library; nothing changed, the call may be tried again"


_ERRORS = {1: NotReadyError, 2: RefusedError, 3: OutOfMemoryError}

_load_lock = threading.Lock()
_encode_lock = threading.Lock()
_decode_lock = threading.Lock()
_library = None


def _candidates():
    path = os.environ.get("VELMORA_LIBRARY")
    if path:
        return [path]
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY_NAME)
    return ([beside] if os.path.exists(beside) else []) + [LIBRARY_NAME]


def load():
    """Loads the library now (it is loaded on first use otherwise) and returns it."""
    global _library
    with _load_lock:
        if _library is None:
            errors = []
            for candidate in _candidates():
                try:
                    # cdecl on every platform: CDLL, not WinDLL.
                    library = ctypes.CDLL(candidate)
                    break
                except OSError as error:
                    errors.append(f"{candidate}: {error}")
            else:
                raise OSError("velmora: the library was not found (" + "; ".join(errors) + "); set "
                              "VELMORA_LIBRARY to its path, or put it beside the package")
            length_and_text = [ctypes.POINTER(ctypes.c_int), ctypes.c_char_p]
            for name, arguments in (("KVX_SetUserInfo", [ctypes.c_char_p]),
                                    ("KVX_EncodeAESCBC", length_and_text),
                                    ("KVX_DecodeAESCBC", length_and_text),
                                    ("KVX_GetEncodedData", [ctypes.c_char_p]),
                                    ("KVX_GetDecodedData", [ctypes.c_char_p])):
                function = getattr(library, name)
                function.argtypes = arguments
                function.restype = ctypes.c_int
            _library = library
        return _library


def _check(result, call):
    if result != 0:
        raise _ERRORS.get(result, VelmoraError)(result, call)


def _terminated(data, what, call):
    if isinstance(data, str):
        # Strict: a lone surrogate is refused (UnicodeEncodeError) rather than changed.
        data = data.encode("utf-8")
    elif isinstance(data, (bytearray, memoryview)):
        data = bytes(data)
    elif not isinstance(data, bytes):
        raise TypeError(f"{what} must be str or bytes, not {type(data).__name__}")
    # The library reads up to the first zero byte: a text holding one would be cut there and
    # come back shorter, so it is refused here instead.
    if b"\0" in data:
        raise RefusedError(2, call)
    return data


def _run_and_get(lock, run, get, data):
    library = load()
    length = ctypes.c_int()
    with lock:
        _check(getattr(library, run)(ctypes.byref(length), data), run)
        # The reported length counts the terminating zero byte.
        buffer = ctypes.create_string_buffer(max(length.value, 1))
        _check(getattr(library, get)(buffer), get)
    return buffer.raw[: max(length.value, 1) - 1]


def set_user_text(user_text):
    """Sets the user text (str, or its UTF-8 bytes) that, with the device identifier, makes the key."""
    data = _terminated(user_text, "user_text", "KVX_SetUserInfo")
    _check(load().KVX_SetUserInfo(data), "KVX_SetUserInfo")


def encrypt(text):
    """Encrypts a text (str, or its UTF-8 bytes; at most 4096 bytes) into upper-case hexadecimal."""
    data = _terminated(text, "text", "KVX_EncodeAESCBC")
    return _run_and_get(_encode_lock, "KVX_EncodeAESCBC", "KVX_GetEncodedData", data).decode("ascii")


def decrypt(ciphertext, encoding="utf-8", errors="replace"):
    """Decrypts a ciphertext (either case) into the text, decoded with ``encoding``, or its bytes
    if ``encoding`` is None. A ciphertext made under another key gives meaningless bytes, not an
    error: with the default ``errors``, those that are not UTF-8 become U+FFFD."""
    data = _terminated(ciphertext, "ciphertext", "KVX_DecodeAESCBC")
    text = _run_and_get(_decode_lock, "KVX_DecodeAESCBC", "KVX_GetDecodedData", data)
    return text if encoding is None else text.decode(encoding, errors)
