#!/usr/bin/env python3
"""A host in Python: makes one round trip of a text through the velmora package, on this
machine's device identity.

    python3 python_host.py [LIBRARY [USER_TEXT [TEXT]]]

The package is the one installed (a wheel, the sdist, or Debian's python3-velmora), else the
one at ../bindings/python beside this example, as in the source tree.
LIBRARY is the path of libVelmora.so.1 (or Velmora.dll), passed to the package as
VELMORA_LIBRARY; without it the package looks beside itself, then asks the system's loader.
The package passes texts to the library as UTF-8, the encoding Velmora recommends, so that
every host on every platform makes the same ciphertext of the same text.
"""
import os
import sys

try:
    import velmora
except ImportError:
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bindings", "python"))
    import velmora


def main(arguments):
    if len(arguments) > 0:
        os.environ["VELMORA_LIBRARY"] = arguments[0]
    user_text = arguments[1] if len(arguments) > 1 else "python user"
    text = arguments[2] if len(arguments) > 2 else "Grüße from Python"
    try:
        velmora.set_user_text(user_text)
        ciphertext = velmora.encrypt(text)
        back = velmora.decrypt(ciphertext)
    except (OSError, velmora.VelmoraError) as error:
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
