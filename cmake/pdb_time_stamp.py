#!/usr/bin/env python3
"""Sets the time stamp that binutils' linker writes into a PDB's information stream (the link
time, which it takes from no SOURCE_DATE_EPOCH) to the given seconds since 1970, so that the same
commit gives the same PDB whenever it is built. Debuggers match a PDB to its binary by the GUID
and age beside it, which stay as they are.
    pdb_time_stamp.py FILE.pdb SECONDS
"""
import struct
import sys

MAGIC = b"Microsoft C/C++ MSF 7.00\r\n\x1aDS\0\0\0"
INFO_STREAM = 1
INFO_VERSION = 20000404  # VC70, what binutils writes


def main(path, seconds):
    with open(path, "r+b") as pdb:
        header = pdb.read(len(MAGIC) + 24)
        if header[: len(MAGIC)] != MAGIC:
            sys.exit(f"{path}: not an MSF 7.0 file")
        block, _, _, directory_bytes, _, block_map = struct.unpack_from("<6I", header, len(MAGIC))

        def blocks(count):
            return -(-count // block)

        pdb.seek(block_map * block)
        directory_blocks = struct.unpack(f"<{blocks(directory_bytes)}I", pdb.read(4 * blocks(directory_bytes)))
        directory = b""
        for number in directory_blocks:
            pdb.seek(number * block)
            directory += pdb.read(block)
        streams = struct.unpack_from("<I", directory, 0)[0]
        sizes = struct.unpack_from(f"<{streams}I", directory, 4)
        # Each stream's block numbers follow the sizes, stream after stream.
        offset = 4 + 4 * streams
        for size in sizes[:INFO_STREAM]:
            offset += 4 * (0 if size == 0xFFFFFFFF else blocks(size))
        first = struct.unpack_from("<I", directory, offset)[0]
        pdb.seek(first * block)
        version = struct.unpack("<I", pdb.read(4))[0]
        if version != INFO_VERSION:
            sys.exit(f"{path}: information stream version {version}, not {INFO_VERSION}")
        pdb.write(struct.pack("<I", seconds & 0xFFFFFFFF))


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], int(sys.argv[2]))
