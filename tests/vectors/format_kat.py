#!/usr/bin/env python3
"""Writes format-kat.tsv, the whole-format known answers, from the format's description alone.

Only hashlib and pyca/cryptography (AES from OpenSSL) compute the answers, so the table stays a
check of the library rather than a copy of it. Every text a row does not spell out comes from
SHAKE-256 of the row's name, so the same file comes out on any Python 3 and a new row changes no
other row.

    python3 tests/vectors/format_kat.py > tests/vectors/format-kat.tsv    # regenerate
    python3 tests/vectors/format_kat.py --check tests/vectors/format-kat.tsv

--check exits 0 when the file is what this script writes, 1 (naming the rows) when not, and 77
when pyca/cryptography is not installed.
"""

import hashlib
import sys

try:
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
except ImportError:
    Cipher = None

SALT = b"quvek"
BLOCK = 16
MAX_TEXT = 4096  # bytes a text may have
MAX_HEX = 2 * BLOCK * (MAX_TEXT // BLOCK + 1)  # characters a ciphertext may have: 8224

HEADER = """\
# The whole ciphertext text format, computed with Python's hashlib and pyca/cryptography (OpenSSL),
# independently of this project: device identifier bytes, user text bytes and text bytes (each hex of
# the bytes), then keyText, ivText and the upper-case hexadecimal ciphertext. Texts hold no zero byte.
# Each row starts with a short name of ours, after the text's length, for the test to report.
# Written by format_kat.py beside this file, from the format's description and not from the library:
# SHA-256 from hashlib, AES-256-CBC from pyca/cryptography; texts a row does not spell out are the
# nonzero bytes of SHAKE-256 of the row's name. The same file comes out with cryptography 38 and 48.
#   python3 tests/vectors/format_kat.py > tests/vectors/format-kat.tsv
# The name's first word says what a row holds. text: a text both ways, encoded to the ciphertext
# and decoded back. hex: a hexadecimal text the encoder never writes (odd length, lower case, no
# zero byte at all) and the text it decodes to. refused: an input one past its direction's limit
# (4096 bytes of text, 8224 characters of ciphertext), the other column empty.
"""

GUID = b"7806f85a-1b1a-453d-bb46-ca72aea6893a"
ZOE = "Zoë".encode()
GERAT = "Gerät-42".encode()
HEX_ID = b"0123456789ABCDEF"
LONG_USER = b"x" * 300

# The short texts are spelled out: they keep the answers of the table's first version, which
# came from the same two libraries and which this script must reproduce.
TEXT_ROWS = [
    ("text-0-empty", b"d", ZOE, ""),
    ("text-1", GUID, LONG_USER, "7c"),
    ("text-5", b"d", b"user@example.org", "d60b1ae3af"),
    ("text-15", b"d", ZOE, "54f7a2736898d4dfe4392251e5ceb4"),
    ("text-16", GUID, LONG_USER, "a4070a3296e30bb0d139a075ed922669"),
    ("text-17", GERAT, b"alice", "b5ad5f3c9c141975aaff782b3f09f8513e"),
    ("text-31", GUID, ZOE, "64f612b2b8b9882bea5ee3080c8f62049fbbf81bf7dd58a4c9319ad0d8cb8f"),
    ("text-32", HEX_ID, LONG_USER, "1ba136887149947f735ff879b6d6ed583983d09a07c5c18f82387a9902f6a40b"),
    ("text-33", b"d", ZOE, "ad8e534a77a09e73d4a28d7729aab3f13613aa59ffd606e5debe60b6ec32d554ca"),
    # From here on the texts are SHAKE-256 bytes of the given length. 100 bytes: seven blocks;
    # 255: sixteen, the zero byte alone in the last.
    ("text-100", GUID, b"alice", 100),
    ("text-255", HEX_ID, b"u", 255),
    # 4095 bytes: 8192 characters, 256 blocks; 4096: the longest text and ciphertext.
    ("text-4095", b"d", b"user@example.org", 4095),
    ("text-4096-longest", HEX_ID, b"alice", 4096),
    # Long texts, so that every count of blocks the 4-, 7- and 8-block decrypting engines leave
    # after their whole groups comes up (the rows above leave 0, 1, 2, 3 and 7): 54 blocks (8 * 6
    # + 6), 92 (8 * 11 + 4), 165 (8 * 20 + 5) and 167 (7 * 23 + 6).
    ("text-857", b"d", b"alice", 857),
    ("text-1456", b"d", b"alice", 1456),
    ("text-2628", GERAT, b"alice", 2628),
    ("text-2666", b"d", b"alice", 2666),
]


def nonzero_bytes(name, count):
    """count bytes none of which is zero, the same for the same name on every run."""
    stream = hashlib.shake_256(name.encode()).digest(2 * count + 64)
    result = bytes(b for b in stream if b != 0)[:count]
    assert len(result) == count
    return result


def derive(device, user):
    """keyText and ivText: the two halves of the lower-case SHA-256 hex of device, salt, user."""
    digest = hashlib.sha256(device + SALT + user).hexdigest()
    return digest[:32], digest[32:]


def cipher(device, user):
    key_text, iv_text = derive(device, user)
    # The key is keyText's 32 ASCII codes, the vector ivText's first 16: not the bytes they spell.
    return Cipher(algorithms.AES(key_text.encode("ascii")), modes.CBC(iv_text[:16].encode("ascii")))


def cbc_encrypt(device, user, stream):
    encryptor = cipher(device, user).encryptor()
    return encryptor.update(stream) + encryptor.finalize()


def encode(device, user, text):
    """The text, zero bytes up to whole blocks (always at least one), AES-256-CBC, upper-case hex."""
    padded = text + bytes(BLOCK * (len(text) // BLOCK + 1) - len(text))
    return cbc_encrypt(device, user, padded).hex().upper()


def decode(device, user, hex_text):
    """Pairs of digits in either case, a last odd digit a byte of its own, zero bytes up to whole
    blocks, AES-256-CBC decrypted, then everything before the first zero byte."""
    pairs = [hex_text[i : i + 2] for i in range(0, len(hex_text), 2)]
    stream = bytes(int(pair, 16) for pair in pairs)
    stream += bytes(-len(stream) % BLOCK)
    decryptor = cipher(device, user).decryptor()
    plain = decryptor.update(stream) + decryptor.finalize()
    return plain.split(b"\0", 1)[0]


def hex_rows():
    """Ciphertexts the encoder never writes, at the decoder's block boundaries."""
    # 8193 characters: 256 whole blocks, then one digit that makes a 257th block of its own. The
    # 256 blocks decrypt to bytes without a zero, so the answer depends on the lone digit's block;
    # the attempt is repeated until that block's first byte is not zero either. In lower case.
    name = "hex-8193-lower"
    device, user = GERAT, LONG_USER
    for attempt in range(100):
        seed = f"{name}/{attempt}"
        blocks = cbc_encrypt(device, user, nonzero_bytes(seed, MAX_TEXT)).hex()
        hex_text = blocks + "0123456789abcdef"[nonzero_bytes(seed + "/digit", 1)[0] % 16]
        text = decode(device, user, hex_text)
        if len(text) > MAX_TEXT:
            break
    else:
        raise AssertionError(name + ": no attempt gave a text into the last block")
    yield name, device, user, text, hex_text
    # 8224 characters, the longest ciphertext, which decrypt to 4112 bytes without a zero: the
    # longest answer the decoder gives, its whole stream.
    name = "hex-8224-no-zero"
    device, user = HEX_ID, b"u"
    hex_text = cbc_encrypt(device, user, nonzero_bytes(name, MAX_HEX // 2)).hex().upper()
    yield name, device, user, decode(device, user, hex_text), hex_text


def rows():
    for name, device, user, text in TEXT_ROWS:
        text = nonzero_bytes(name, text) if isinstance(text, int) else bytes.fromhex(text)
        yield name, device, user, text, encode(device, user, text)
    yield from hex_rows()
    # One past each limit; the answer is the refusal, so there is no output.
    name = "refused-text-4097"
    yield name, b"d", b"alice", nonzero_bytes(name, MAX_TEXT + 1), ""
    name = "refused-hex-8225"
    yield name, GUID, b"user@example.org", b"", nonzero_bytes(name, MAX_HEX // 2 + 1).hex().upper()[: MAX_HEX + 1]


def table():
    lines = [HEADER]
    for name, device, user, text, hex_text in rows():
        key_text, iv_text = derive(device, user)
        lines.append("\t".join([name, device.hex(), user.hex(), text.hex(), key_text, iv_text, hex_text]) + "\n")
    return "".join(lines)


def rows_by_name(text):
    return {line.split("\t", 1)[0]: line for line in text.splitlines() if not line.startswith("#")}


def main(arguments):
    if Cipher is None:
        print("pyca/cryptography is not installed for " + sys.executable, file=sys.stderr)
        return 77
    if not arguments:
        sys.stdout.write(table())
        return 0
    if len(arguments) != 2 or arguments[0] != "--check":
        print(__doc__, file=sys.stderr)
        return 2
    with open(arguments[1], encoding="utf-8", newline="") as file:
        committed = file.read()
    written = table()
    if committed == written:
        return 0
    old, new = rows_by_name(committed), rows_by_name(written)
    print(arguments[1] + " is not what format_kat.py writes:", file=sys.stderr)
    for name in sorted(old.keys() | new.keys()):
        if old.get(name) != new.get(name):
            state = "not in the file" if name not in old else "not written" if name not in new else "differs"
            print(f"  {name}: {state}", file=sys.stderr)
    if old == new:
        print("  the comment lines differ", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
