#!/usr/bin/env python3
"""Writes sha256.tsv, the SHA-256 known answers, with Python's hashlib alone.

Rows:
    text     MESSAGE  DIGEST   the ASCII message itself (FIPS 180's examples)
    repeat   COUNT    DIGEST   COUNT bytes "a" (FIPS 180's million a)
    stream   LENGTH   DIGEST   the first LENGTH bytes of the test stream below

The test stream: x starts at 0x12345678; for each byte x = (x * 1103515245 + 12345) mod 2^32 and
the byte is x >> 24. Every length from 0 to 1,100 bytes is a row (each padding case of the first
blocks), then the lengths around each block boundary at 2^11 .. 2^20 bytes and 3 * 2^10 .. 3 * 2^18.

    python3 tests/vectors/sha256_vectors.py > tests/vectors/sha256.tsv    # regenerate
    python3 tests/vectors/sha256_vectors.py --check tests/vectors/sha256.tsv
"""

import hashlib
import sys

HEADER = """\
# SHA-256 known answers, computed with Python's hashlib by sha256_vectors.py (its docstring says
# what each row hashes); the text rows are FIPS 180-2's examples (Appendix B) and 180-4's
# 896-bit one, whose digests the standard prints.
# kind\tmessage or length\tdigest
"""

FIPS_TEXTS = [
    "abc",
    "",
    "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
]


def stream(length):
    out = bytearray(length)
    x = 0x12345678
    for i in range(length):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = x >> 24
    return bytes(out)


def lengths():
    found = list(range(0, 1101))
    bases = [1 << m for m in range(11, 21)] + [3 << m for m in range(10, 19)]
    for base in sorted(bases):
        for delta in (-65, -64, -57, -56, -55, -9, -1, 0, 1, 55, 56, 57, 63, 64):
            length = base + delta
            if 1100 < length <= 1 << 20 and length not in found:
                found.append(length)
    return found


def table():
    rows = [HEADER]
    for text in FIPS_TEXTS:
        rows.append(f"text\t{text}\t{hashlib.sha256(text.encode()).hexdigest()}\n")
    rows.append(f"repeat\t1000000\t{hashlib.sha256(b'a' * 1000000).hexdigest()}\n")
    longest = stream(1 << 20)
    for length in lengths():
        rows.append(f"stream\t{length}\t{hashlib.sha256(longest[:length]).hexdigest()}\n")
    return "".join(rows)


def main(argv):
    text = table()
    if len(argv) == 3 and argv[1] == "--check":
        with open(argv[2], encoding="ascii") as committed:
            if committed.read() != text:
                print(f"{argv[2]} is not what sha256_vectors.py writes", file=sys.stderr)
                return 1
        print(f"{argv[2]}: every row is what hashlib gives")
        return 0
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
