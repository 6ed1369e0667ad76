"""A host written against the package's type hints, as mypy --strict must accept it: each
annotation is the type a call is documented to give. Run, it checks that the values are of
those types too.
    python_typed_host.py USER_TEXT"""
import sys
from typing import List, Union

import velmora


def calls(user: str) -> List[object]:
    with velmora.Key(user) as key:
        ciphertext: str = key.encrypt("Grüße")
        text: str = key.decrypt(ciphertext)
        lower: str = key.decrypt(ciphertext.lower().encode("ascii"))
        data: bytes = key.decrypt(ciphertext, encoding=None)
        positional: bytes = key.decrypt(ciphertext, None)
        replaced: str = key.decrypt(key.encrypt(b"caf\xe9"), errors="replace", strict=False)
        latin: str = key.decrypt(ciphertext, "latin-1")
        chosen: Union[str, bytes] = key.decrypt(ciphertext, None if user else "utf-8")
        closed: bool = key.closed
    velmora.set_user_text(user)
    module_text: str = velmora.decrypt(velmora.encrypt(text))
    module_data: bytes = velmora.decrypt(velmora.encrypt(data), encoding=None)
    number: int = velmora.library_version()
    version: str = velmora.library_version_string()
    package: str = velmora.__version__
    device: str = velmora.device_library()
    try:
        key.decrypt(ciphertext)
    except velmora.NotAKeyError as error:
        code: int = error.result
        call: str = error.call
    return [ciphertext, text, lower, data, positional, replaced, latin, chosen, closed, module_text, module_data,
            number, version, package, device, code, call]


def main(user: str) -> int:
    got = [type(value).__name__ for value in calls(user)]
    expected = ["str", "str", "str", "bytes", "bytes", "str", "str", "bytes", "bool", "str", "bytes", "int", "str",
                "str", "str", "int", "str"]
    if got != expected:
        print(f"FAILED: the calls gave {got}, not the types their hints say: {expected}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
