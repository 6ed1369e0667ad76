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
would give another ciphertext of the same non-ASCII text. Nothing is replaced on the way: a str
with a lone surrogate (which has no UTF-8) is refused, and so is a decrypted text whose bytes
are not UTF-8, with NotUtf8Error; ``decrypt(..., encoding=None)`` gives the bytes as they are,
and ``errors="replace"`` asks for U+FFFD in place of what is not UTF-8. decrypt takes only
ciphertexts of its key unless told ``strict=False``. A result other than OK raises a
VelmoraError of the class for its code, whose message names what was refused.

The library is loaded on first use from the path in VELMORA_LIBRARY, else from beside this
package (libVelmora.so.1 or Velmora.dll in its folder, as a wheel carries it), else by the
system's search for libVelmora.so.1 (Linux) or Velmora.dll (Windows). The device identity
library it needs (libMareth.so.1 or LibMareth.dll) is loaded first, and by the path found, so
that no search path of the library's matters: the one in VELMORA_DEVICE_LIBRARY, else the
system's (a product's own, which takes the place of the stand-in), else the one beside the
library (the stand-in a wheel carries). device_library() says which one is in use.
"""
import codecs
import ctypes
import os
import sys
import threading
from typing import Callable, Dict, List, Optional, Tuple, Type, Union, overload

__all__ = [
    "__version__", "MAX_TEXT_BYTES", "MAX_CIPHERTEXT_LENGTH", "VelmoraError", "NotReadyError", "RefusedError",
    "OutOfMemoryError", "BufferTooSmallError", "ZeroByteError", "NotUtf8Error", "NotCiphertextError", "NotAKeyError",
    "Key", "set_user_text", "encrypt", "decrypt", "load", "library_version", "library_version_string",
    "device_library",
]

# The package's version, the distribution's (the build backend refuses a pyproject.toml that
# says another); library_version() is the loaded library's, which is another file's.
__version__ = "1.0.0"

MAX_TEXT_BYTES = 4096
MAX_CIPHERTEXT_LENGTH = 8224

if sys.platform == "win32":
    LIBRARY_NAME, DEVICE_LIBRARY_NAME = "Velmora.dll", "LibMareth.dll"
else:
    LIBRARY_NAME, DEVICE_LIBRARY_NAME = "libVelmora.so.1", "libMareth.so.1"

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


class NotUtf8Error(RefusedError, UnicodeError):
    """A refusal of this binding's, with the code of a refusal: a str that has no UTF-8 (it holds a
    lone surrogate), or a decrypted text whose bytes are not of the encoding asked for. A
    UnicodeError too, as the encode or decode it stands for would raise. Its message never holds
    the text, and neither does its context: a decrypted text is as secret as the key."""

    description = "refused: a text that is not UTF-8"


class NotCiphertextError(VelmoraError, ValueError):
    description = ("not a ciphertext of this key: not whole blocks of 32 hexadecimal digits, or made "
                   "under another key or damaged (decrypt(..., encoding=None, strict=False) reads it anyway)")


class NotAKeyError(VelmoraError):
    description = "the key is closed (or the library's state was released at exit)"


_ERRORS: Dict[int, Type[VelmoraError]] = {
    1: NotReadyError, 2: RefusedError, 3: OutOfMemoryError, 4: BufferTooSmallError, 5: ZeroByteError,
    6: NotCiphertextError, 7: NotAKeyError,
}

_load_lock = threading.Lock()
_library: Optional[ctypes.CDLL] = None
_device_library: Optional[ctypes.CDLL] = None
_HERE = os.path.dirname(os.path.abspath(__file__))


def _library_candidates() -> List[str]:
    path = os.environ.get("VELMORA_LIBRARY")
    if path:
        return [path]
    beside = os.path.join(_HERE, LIBRARY_NAME)
    return ([beside] if os.path.exists(beside) else []) + [LIBRARY_NAME]


def _device_candidates(library: str) -> List[str]:
    path = os.environ.get("VELMORA_DEVICE_LIBRARY")
    if path:
        return [path]
    candidates = [DEVICE_LIBRARY_NAME]
    folder = os.path.dirname(library)
    if folder:
        candidates.append(os.path.join(folder, DEVICE_LIBRARY_NAME))
    return candidates


def _open(path: str) -> ctypes.CDLL:
    # cdecl on every platform: CDLL, not WinDLL. A full path on Windows (Python 3.8 and later)
    # searches the DLL's own folder for what it imports; before 3.8 the device library, loaded
    # first by path, is what it needs.
    return ctypes.CDLL(path)


def _why(path: str, error: OSError) -> Tuple[bool, str]:
    """Whether the file itself is missing (rather than something it needs), and the reason in
    words that name the file really missing."""
    message = str(error)
    if sys.platform == "win32":
        code = getattr(error, "winerror", None)
        if code == 193:
            return False, f"{path} is not a DLL for this {8 * ctypes.sizeof(ctypes.c_void_p)}-bit Python"
        if code == 126 and os.path.isabs(path) and os.path.exists(path):
            return False, (f"{path} is there, but a DLL it imports is missing ({message}); it imports "
                           f"only {DEVICE_LIBRARY_NAME} and the system's DLLs")
        return not os.path.exists(path), f"{path}: {message}"
    # glibc: "NAME: cannot open shared object file: ..." names the file that was not found, the
    # one asked for or one it needs.
    missing = message.split(": cannot open shared object file", 1)[0] if "cannot open shared" in message else ""
    if missing and missing not in (path, os.path.basename(path)) and not missing.endswith("/" + os.path.basename(path)):
        return False, f"{path} is there, but {missing}, which it needs, was not found"
    return bool(missing), message


def _path_of(library: ctypes.CDLL) -> str:
    """The file a loaded library came from (the name it was loaded by, where that cannot be told)."""
    try:
        if sys.platform == "win32":
            buffer = ctypes.create_unicode_buffer(32768)
            kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
            kernel32.GetModuleFileNameW.argtypes = [ctypes.c_void_p, ctypes.c_wchar_p, ctypes.c_uint]
            if kernel32.GetModuleFileNameW(library._handle, buffer, len(buffer)):
                return buffer.value
        else:
            class LinkMap(ctypes.Structure):
                _fields_ = [("l_addr", ctypes.c_void_p), ("l_name", ctypes.c_char_p)]

            entry = ctypes.POINTER(LinkMap)()
            dlinfo = ctypes.CDLL(None).dlinfo
            dlinfo.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p]
            if dlinfo(library._handle, 2, ctypes.byref(entry)) == 0 and entry and entry.contents.l_name:  # RTLD_DI_LINKMAP
                return os.fsdecode(entry.contents.l_name)
    except (AttributeError, OSError):
        pass
    return library._name


def load() -> ctypes.CDLL:
    """Loads the library now (it is loaded on first use otherwise) and returns it."""
    global _library, _device_library
    with _load_lock:
        if _library is not None:
            return _library
        candidates = _library_candidates()
        # The first candidate that is there decides where the device library may lie beside it.
        chosen = next((c for c in candidates if os.path.dirname(c) == "" or os.path.exists(c)), candidates[0])
        device: Optional[ctypes.CDLL] = None
        device_errors: List[str] = []
        for candidate in _device_candidates(chosen):
            try:
                device = _open(candidate)
                break
            except OSError as error:
                device_errors.append(_why(candidate, error)[1])
        library: Optional[ctypes.CDLL] = None
        errors: List[str] = []
        dependency_missing = False
        for candidate in candidates:
            try:
                library = _open(candidate)
                break
            except OSError as error:
                itself, reason = _why(candidate, error)
                errors.append(reason)
                dependency_missing = not itself
                if dependency_missing:
                    break  # found, but something it needs is not: no other copy is tried
        if library is None:
            if device is None and DEVICE_LIBRARY_NAME in errors[-1]:
                raise OSError(f"velmora: the device identity library {DEVICE_LIBRARY_NAME}, which {LIBRARY_NAME} "
                              f"needs, was not found ({'; '.join(device_errors)}); install the system's (a product's "
                              "own, or Velmora's stand-in), or set VELMORA_DEVICE_LIBRARY to its path")
            if not dependency_missing:
                raise OSError(f"velmora: the library {LIBRARY_NAME} was not found ({'; '.join(errors)}); set "
                              "VELMORA_LIBRARY to its path, or install it beside the package")
            raise OSError(f"velmora: {errors[-1]}")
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
        _device_library, _library = device, library
        return library


def device_library() -> str:
    """The path of the device identity library in use (loading the library if need be): the
    system's, or the stand-in beside the package."""
    load()
    if _device_library is not None:
        return _path_of(_device_library)
    return DEVICE_LIBRARY_NAME


def library_version() -> int:
    """The loaded library's version as MAJOR * 10000 + MINOR * 100 + PATCH (10000 is 1.0.0)."""
    version: int = load().KVX_GetVersion()
    return version


def library_version_string() -> str:
    """The loaded library's version as "MAJOR.MINOR.PATCH", as its releases are named ("1.0.0")."""
    version = library_version()
    return f"{version // 10000}.{version // 100 % 100}.{version % 100}"


def _check(result: int, call: str, details: Optional[Dict[int, str]] = None) -> None:
    if result != _OK:
        raise _ERRORS.get(result, VelmoraError)(result, call, (details or {}).get(result))


def _bytes(data: Text, what: str, call: str) -> bytes:
    if isinstance(data, str):
        # Strict: a lone surrogate is refused rather than changed. Raised outside the handler, so
        # that no UnicodeEncodeError holding the text rides along as its context.
        try:
            return data.encode("utf-8")
        except UnicodeEncodeError:
            pass
        raise NotUtf8Error(2, call, f"refused: the {what.replace('_', ' ')} holds a lone surrogate (U+D800 to "
                                    "U+DFFF), which has no UTF-8")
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
        data = _bytes(user_text, "user_text", "Key")
        handle = ctypes.c_void_p()
        _check(load().KVX_CreateKey(ctypes.byref(handle), data, len(data)), "KVX_CreateKey", {
            1: "not ready: this machine has no device identifier (`velmora device-id` says why)",
            2: "refused: the user text is empty",
            5: "refused: the user text holds a zero byte",
        })
        self._handle = handle.value

    def __enter__(self) -> "Key":
        return self

    def __exit__(self, *exception: object) -> None:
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

    def _run(self, function: Callable[..., int], call: str, data: bytes, size: int, details: Dict[int, str],
             *flags: int) -> bytes:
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
        data = _bytes(text, "text", "Key.encrypt")
        size = (len(data) + 16) // 16 * 32 + 1
        return self._run(load().KVX_EncodeWithKey, "KVX_EncodeWithKey", data, size, {
            2: f"refused: the text is {len(data)} bytes, over the {MAX_TEXT_BYTES} a text may have",
        }).decode("ascii")

    # The result's type follows encoding: a str, or bytes for None (a type checker tells them apart).
    @overload
    def decrypt(self, ciphertext: Text, encoding: str = ..., errors: str = ..., strict: bool = ...) -> str: ...

    @overload
    def decrypt(self, ciphertext: Text, encoding: None, errors: str = ..., strict: bool = ...) -> bytes: ...

    @overload
    def decrypt(self, ciphertext: Text, encoding: Optional[str], errors: str = ...,
                strict: bool = ...) -> Union[str, bytes]: ...

    def decrypt(self, ciphertext: Text, encoding: Optional[str] = "utf-8", errors: str = "strict",
                strict: bool = True) -> Union[str, bytes]:
        """Decrypts a ciphertext (either case) into the text, decoded with ``encoding``, or its
        bytes if ``encoding`` is None. A text whose bytes are not of that encoding raises
        NotUtf8Error, unless ``errors`` names a handler that changes them ("replace" gives
        U+FFFD for each). Strict (the default) takes only ciphertexts this key makes and raises
        NotCiphertextError for anything else; with ``strict=False``, any characters are read two
        at a time, and another key's ciphertext gives meaningless bytes."""
        data = _bytes(ciphertext, "ciphertext", "Key.decrypt")
        text = self._run(load().KVX_DecodeWithKey, "KVX_DecodeWithKey", data, len(data) // 2 + 17, {
            2: f"refused: the ciphertext is {len(data)} characters, over the {MAX_CIPHERTEXT_LENGTH} "
               "a ciphertext may have",
            5: "refused: the ciphertext holds a zero byte",
        }, _DECODE_STRICT if strict else 0)
        if encoding is None:
            return text
        # Raised outside the handler: a UnicodeDecodeError holds the whole text.
        try:
            return text.decode(encoding, errors)
        except UnicodeDecodeError:
            pass
        name = "UTF-8" if codecs.lookup(encoding).name == "utf-8" else encoding
        raise NotUtf8Error(2, "Key.decrypt", f"refused: the text is not {name} (decrypt(..., encoding=None) gives "
                                             "its bytes, errors=\"replace\" U+FFFD for what is not)")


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


@overload
def decrypt(ciphertext: Text, encoding: str = ..., errors: str = ..., strict: bool = ...) -> str: ...


@overload
def decrypt(ciphertext: Text, encoding: None, errors: str = ..., strict: bool = ...) -> bytes: ...


@overload
def decrypt(ciphertext: Text, encoding: Optional[str], errors: str = ..., strict: bool = ...) -> Union[str, bytes]: ...


def decrypt(ciphertext: Text, encoding: Optional[str] = "utf-8", errors: str = "strict",
            strict: bool = True) -> Union[str, bytes]:
    """Key.decrypt with the key of the last set_user_text."""
    return _module_key("decrypt").decrypt(ciphertext, encoding, errors, strict)
