"""Velmora for Python: encrypts short texts into hexadecimal ciphertext and back, under a key
that the library derives from this machine's device identifier and a user text.

    import velmora
    with velmora.Key("alice") as key:
        ciphertext = key.encrypt("Grüße")
        text = key.decrypt(ciphertext)

A Key is made once from its user text and never changes: any number of threads may use one key,
and any number of keys may live at once, with no lock here or in the library, and nothing they
do touches another user of the library in the same process (a plugin, another binding).
Closing a key (or leaving its ``with``) wipes its material in the library; a key that is never
closed is closed when it is collected. The module-level calls of 1.0 (set_user_text, encrypt,
decrypt) remain, over a key that set_user_text makes.

Texts cross as UTF-8 bytes (str is encoded here; bytes pass as they are): another encoding
would give another ciphertext of the same non-ASCII text. decrypt takes only ciphertexts of
its key unless told ``strict=False``. A result other than OK raises a VelmoraError of the
class for its code, whose message names what was refused.

The library is loaded on first use from the path in VELMORA_LIBRARY, else from beside this
package (libVelmora.so.1 or Velmora.dll in its folder), else by the system's search for
libVelmora.so.1 (Linux) or Velmora.dll (Windows, where LibMareth.dll must lie beside it).
"""
import ctypes
import os
import sys
import threading
from typing import Dict, Optional, Type, Union

__all__ = [
    "MAX_TEXT_BYTES", "MAX_CIPHERTEXT_LENGTH", "VelmoraError", "NotReadyError", "RefusedError",
    "OutOfMemoryError", "BufferTooSmallError", "ZeroByteError", "NotCiphertextError", "NotAKeyError",
    "Key", "set_user_text", "encrypt", "decrypt", "load", "library_version",
]

MAX_TEXT_BYTES = 4096
MAX_CIPHERTEXT_LENGTH = 8224

LIBRARY_NAME = "Velmora.dll" if sys.platform == "win32" else "libVelmora.so.1"

_OK, _TOO_SMALL = 0, 4
_DECODE_STRICT = 1

Text = Union[str, bytes, bytearray, memoryview]


class VelmoraError(Exception):
    """A result other than OK; ``result`` is the library's code, ``call`` the function."""

    description = "unknown to this binding: is the library newer than it?"

    def __init__(self, result: int, call: str, detail: Optional[str] = None) -> None:
        super().__init__(f"{call}: {detail or self.describe(result)}")
        self.result = result
        self.call = call

    @classmethod
    def describe(cls, result: int) -> str:
        if cls is VelmoraError:
            return f"result {result}, {cls.description}"
        return cls.description


class NotReadyError(VelmoraError):
    description = ("not ready: this machine has no device identifier (`velmora device-id` says why), "
                   "or no user text was set yet (velmora.set_user_text)")


class RefusedError(VelmoraError, ValueError):
    description = ("refused: the user text is empty, the text is over 4096 bytes or the ciphertext "
                   "over 8224 characters")


class OutOfMemoryError(VelmoraError, MemoryError):
    description = "memory ran out inside the library; nothing changed, the call may be tried again"


class BufferTooSmallError(VelmoraError):
    description = "the library asked for a larger buffer twice: is it the library this binding is for?"


class ZeroByteError(RefusedError):
    """A refusal of its own code: the text holds a zero byte, which would end it on the way back."""

    description = "refused: the text holds a zero byte"


class NotCiphertextError(VelmoraError, ValueError):
    description = ("not a ciphertext of this key: not whole blocks of 32 hexadecimal digits, or made "
                   "under another key or damaged (decrypt(..., strict=False) reads it anyway)")


class NotAKeyError(VelmoraError):
    description = "the key is closed (or the library's state was released at exit)"


_ERRORS: Dict[int, Type[VelmoraError]] = {
    1: NotReadyError, 2: RefusedError, 3: OutOfMemoryError, 4: BufferTooSmallError, 5: ZeroByteError,
    6: NotCiphertextError, 7: NotAKeyError,
}

_load_lock = threading.Lock()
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
            size, size_pointer, text = ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t), ctypes.c_char_p
            for name, arguments in (("KVX_CreateKey", [ctypes.POINTER(ctypes.c_void_p), text, size]),
                                    ("KVX_EncodeWithKey", [ctypes.c_void_p, text, size, text, size, size_pointer]),
                                    ("KVX_DecodeWithKey",
                                     [ctypes.c_void_p, text, size, ctypes.c_uint, text, size, size_pointer]),
                                    ("KVX_DestroyKey", [ctypes.c_void_p]),
                                    ("KVX_GetVersion", [])):
                try:
                    function = getattr(library, name)
                except AttributeError:
                    raise OSError(f"velmora: {candidate} has no {name}: a library older than this "
                                  "binding") from None
                function.argtypes = arguments
                function.restype = ctypes.c_int
            _library = library
        return _library


def library_version() -> int:
    """The loaded library's version as MAJOR * 10000 + MINOR * 100 + PATCH (10000 is 1.0.0)."""
    return load().KVX_GetVersion()


def _check(result: int, call: str, details: Optional[Dict[int, str]] = None) -> None:
    if result != _OK:
        raise _ERRORS.get(result, VelmoraError)(result, call, (details or {}).get(result))


def _bytes(data: Text, what: str) -> bytes:
    if isinstance(data, str):
        # Strict: a lone surrogate is refused (UnicodeEncodeError) rather than changed.
        return data.encode("utf-8")
    if isinstance(data, (bytearray, memoryview)):
        return bytes(data)
    if not isinstance(data, bytes):
        raise TypeError(f"{what} must be str or bytes, not {type(data).__name__}")
    return data


class Key:
    """A key made from this machine's device identifier and a user text (str, or its UTF-8
    bytes). Usable from any number of threads at once; close it, or use it in ``with``."""

    _handle: Optional[int] = None

    def __init__(self, user_text: Text) -> None:
        data = _bytes(user_text, "user_text")
        handle = ctypes.c_void_p()
        _check(load().KVX_CreateKey(ctypes.byref(handle), data, len(data)), "KVX_CreateKey", {
            1: "not ready: this machine has no device identifier (`velmora device-id` says why)",
            2: "refused: the user text is empty",
            5: "refused: the user text holds a zero byte",
        })
        self._handle = handle.value

    def __enter__(self) -> "Key":
        return self

    def __exit__(self, *exception) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:  # pylint: disable=broad-except
            pass  # the interpreter's shutdown; the library wipes its keys at unload itself

    @property
    def closed(self) -> bool:
        return self._handle is None

    def close(self) -> None:
        """Wipes the key's material in the library; calls on the key raise NotAKeyError after."""
        handle, self._handle = self._handle, None
        if handle is not None and _library is not None:
            # NOT_A_KEY means another thread closed it first: nothing left to do.
            _library.KVX_DestroyKey(handle)

    def _run(self, function, call, data, size, details, *flags) -> bytes:
        handle = self._handle
        if handle is None:
            raise NotAKeyError(7, call)
        length = ctypes.c_size_t()
        for _ in range(2):
            buffer = ctypes.create_string_buffer(size)
            result = function(handle, data, len(data), *flags, buffer, size, ctypes.byref(length))
            if result != _TOO_SMALL:
                break
            # The length needed, with its zero byte: a second call gets a buffer that holds it.
            size = length.value
        _check(result, call, details)
        return buffer.raw[: length.value - 1]

    def encrypt(self, text: Text) -> str:
        """Encrypts a text (str, or its UTF-8 bytes; at most 4096 bytes) into upper-case hexadecimal."""
        data = _bytes(text, "text")
        size = (len(data) + 16) // 16 * 32 + 1
        return self._run(load().KVX_EncodeWithKey, "KVX_EncodeWithKey", data, size, {
            2: f"refused: the text is {len(data)} bytes, over the {MAX_TEXT_BYTES} a text may have",
        }).decode("ascii")

    def decrypt(self, ciphertext: Text, encoding: Optional[str] = "utf-8", errors: str = "replace",
                strict: bool = True) -> Union[str, bytes]:
        """Decrypts a ciphertext (either case) into the text, decoded with ``encoding``, or its
        bytes if ``encoding`` is None. Strict (the default) takes only ciphertexts this key makes
        and raises NotCiphertextError for anything else; with ``strict=False``, any characters
        are read two at a time, and another key's ciphertext gives meaningless bytes (with the
        default ``errors``, those that are not UTF-8 become U+FFFD)."""
        data = _bytes(ciphertext, "ciphertext")
        text = self._run(load().KVX_DecodeWithKey, "KVX_DecodeWithKey", data, len(data) // 2 + 17, {
            2: f"refused: the ciphertext is {len(data)} characters, over the {MAX_CIPHERTEXT_LENGTH} "
               "a ciphertext may have",
            5: "refused: the ciphertext holds a zero byte",
        }, _DECODE_STRICT if strict else 0)
        return text if encoding is None else text.decode(encoding, errors)


# The key of the last set_user_text. Replacing it closes nothing: a thread still encrypting with
# the previous key holds it, and it goes (wiped) when the last such call is done.
_key: Optional[Key] = None


def _module_key(call: str) -> Key:
    key = _key
    if key is None:
        raise NotReadyError(1, call, "not ready: set a user text first (velmora.set_user_text)")
    return key


def set_user_text(user_text: Text) -> None:
    """Makes the key of the module-level encrypt and decrypt from a user text (str, or its UTF-8
    bytes). On an error the previous key stays in force."""
    global _key
    _key = Key(user_text)


def encrypt(text: Text) -> str:
    """Key.encrypt with the key of the last set_user_text."""
    return _module_key("encrypt").encrypt(text)


def decrypt(ciphertext: Text, encoding: Optional[str] = "utf-8", errors: str = "replace",
            strict: bool = True) -> Union[str, bytes]:
    """Key.decrypt with the key of the last set_user_text."""
    return _module_key("decrypt").decrypt(ciphertext, encoding, errors, strict)
