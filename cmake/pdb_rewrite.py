#!/usr/bin/env python3
"""Rewrites the two things binutils' linker writes into a PDB that depend on when and where it
ran, so that the same commit gives the same PDB whenever and wherever it is built:
- the time stamp of the information stream (the link time; the linker reads no SOURCE_DATE_EPOCH),
  set to the given seconds since 1970;
- the absolute paths it records whatever path it was given (each module's archive, and the
  linker's own module: its working folder and the PDB's path), where each FOLDER=NAME maps a
  path under FOLDER to one under NAME, as -ffile-prefix-map does for the debug information.
Debuggers match a PDB to its binary by the GUID and age beside the time stamp, which stay as they
are. The file is written afresh, every stream from its first block on, so that nothing of the old
paths stays behind in a block no stream uses any more.
    pdb_rewrite.py FILE.pdb SECONDS [FOLDER=NAME ...]
"""
import struct
import sys

MAGIC = b"Microsoft C/C++ MSF 7.00\r\n\x1aDS\0\0\0"
NIL = 0xFFFFFFFF  # the size of a stream that is not there
INFO_STREAM, DBI_STREAM = 1, 3
INFO_VERSION = 20000404  # VC70, what binutils writes
DBI_HEADER = 64  # the module information follows, its size at offset 24
MODULE_HEADER = 64  # each module's fixed part; its symbol stream at 34, their size at 36
S_OBJNAME, S_ENVBLOCK = 0x1101, 0x113D


def read_streams(data):
    if data[: len(MAGIC)] != MAGIC:
        raise ValueError("not an MSF 7.0 file")
    block, _, _, directory_bytes, _, block_map = struct.unpack_from("<6I", data, len(MAGIC))

    def blocks(count):
        return -(-count // block)

    def gather(numbers, size):
        return b"".join(data[n * block : (n + 1) * block] for n in numbers)[:size]

    directory = gather(struct.unpack_from(f"<{blocks(directory_bytes)}I", data, block_map * block), directory_bytes)
    count = struct.unpack_from("<I", directory, 0)[0]
    sizes = struct.unpack_from(f"<{count}I", directory, 4)
    offset, streams = 4 + 4 * count, []
    for size in sizes:
        if size == NIL:
            streams.append(None)
            continue
        numbers = struct.unpack_from(f"<{blocks(size)}I", directory, offset)
        offset += 4 * len(numbers)
        streams.append(gather(numbers, size))
    return block, streams


def write_streams(block, streams):
    """An MSF file of the streams in order, then the directory and the block that lists its
    blocks; the free block maps (blocks 1 and 2 of every block-sized run) mark every block used."""
    used = []

    def allocate(count):
        numbers = []
        while len(numbers) < count:
            number = len(used)
            used.append(None)
            if number != 0 and number % block not in (1, 2):
                numbers.append(number)
        return numbers

    def blocks(count):
        return -(-count // block)

    allocate(0)  # block 0, the super block, and the first free block maps
    placed = [allocate(0 if s is None else blocks(len(s))) for s in streams]
    directory = struct.pack("<I", len(streams))
    directory += b"".join(struct.pack("<I", NIL if s is None else len(s)) for s in streams)
    directory += b"".join(struct.pack(f"<{len(p)}I", *p) for p in placed)
    directory_blocks = allocate(blocks(len(directory)))
    if 4 * len(directory_blocks) > block:
        raise ValueError("the directory does not fit one block map")
    (block_map,) = allocate(1)
    total = len(used)
    image = bytearray(total * block)
    struct.pack_into("<6I", image, len(MAGIC), block, 1, total, len(directory), 0, block_map)
    image[: len(MAGIC)] = MAGIC

    def put(numbers, data):
        for index, number in enumerate(numbers):
            piece = data[index * block : (index + 1) * block]
            image[number * block : number * block + len(piece)] = piece

    for numbers, stream in zip(placed, streams):
        put(numbers, stream or b"")
    put(directory_blocks, directory)
    struct.pack_into(f"<{len(directory_blocks)}I", image, block_map * block, *directory_blocks)
    # One bit a block, set when free: the blocks past the end are.
    free = bytearray(b"\xff" * (blocks(total) * block))
    for number in range(total):
        free[number // 8] &= ~(1 << (number % 8))
    for copy in (1, 2):
        put(list(range(copy, total, block)), bytes(free))
    return bytes(image)


def map_path(path, prefixes):
    for folder, name in prefixes:
        if path == folder or path.startswith(folder + b"/"):
            return name + path[len(folder) :]
    return path


def padded(record):
    """A symbol record of kind and payload, zeros after it up to four bytes as the linker pads."""
    record += b"\0" * (-(len(record) + 2) % 4)
    return struct.pack("<H", len(record)) + record


def rewrite_symbols(stream, size, prefixes):
    """The module's symbol records (size bytes after a signature) with their paths mapped."""
    out, offset = bytearray(stream[:4]), 4
    while offset < size:
        length, kind = struct.unpack_from("<HH", stream, offset)
        record = stream[offset + 2 : offset + 2 + length]
        offset += 2 + length
        if kind == S_OBJNAME:
            name = record[6:].split(b"\0", 1)[0]
            out += padded(record[:6] + map_path(name, prefixes) + b"\0")
        elif kind == S_ENVBLOCK:
            # Key and value strings, one after the other, to an empty one.
            strings = record[3:].split(b"\0")
            strings = strings[: strings.index(b"")]
            mapped = [map_path(s, prefixes) for s in strings]
            out += padded(record[:3] + b"".join(s + b"\0" for s in mapped) + b"\0")
        else:
            out += stream[offset - 2 - length : offset]
    return bytes(out), stream[size:]


def rewrite(streams, seconds, prefixes):
    info = bytearray(streams[INFO_STREAM])
    version = struct.unpack_from("<I", info, 0)[0]
    if version != INFO_VERSION:
        raise ValueError(f"information stream version {version}, not {INFO_VERSION}")
    struct.pack_into("<I", info, 4, seconds & 0xFFFFFFFF)
    streams[INFO_STREAM] = bytes(info)

    dbi = streams[DBI_STREAM]
    modules_size = struct.unpack_from("<i", dbi, 24)[0]
    modules, offset = bytearray(), DBI_HEADER
    while offset < DBI_HEADER + modules_size:
        header = bytearray(dbi[offset : offset + MODULE_HEADER])
        module_end = dbi.index(b"\0", offset + MODULE_HEADER)
        object_end = dbi.index(b"\0", module_end + 1)
        module = map_path(dbi[offset + MODULE_HEADER : module_end], prefixes)
        archive = map_path(dbi[module_end + 1 : object_end], prefixes)
        offset = (object_end + 1 + 3) & ~3
        number, symbols = struct.unpack_from("<HI", header, 34)
        if number != 0xFFFF and symbols > 4:
            records, rest = rewrite_symbols(streams[number], symbols, prefixes)
            streams[number] = records + rest
            struct.pack_into("<I", header, 36, len(records))
        entry = header + module + b"\0" + archive + b"\0"
        modules += entry + b"\0" * (-len(entry) % 4)
    head = bytearray(dbi[:DBI_HEADER])
    struct.pack_into("<i", head, 24, len(modules))
    streams[DBI_STREAM] = bytes(head + modules + dbi[DBI_HEADER + modules_size :])


def main(path, seconds, mappings):
    prefixes = []
    for mapping in mappings:
        folder, _, name = mapping.partition("=")
        prefixes.append((folder.rstrip("/").encode(), name.rstrip("/").encode()))
    # The longest folder first, so that a build folder inside the source maps as itself.
    prefixes.sort(key=lambda prefix: -len(prefix[0]))
    with open(path, "rb") as pdb:
        data = pdb.read()
    try:
        block, streams = read_streams(data)
        rewrite(streams, seconds, prefixes)
    except (ValueError, struct.error) as error:
        sys.exit(f"{path}: {error}")
    with open(path, "wb") as pdb:
        pdb.write(write_streams(block, streams))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    main(sys.argv[1], int(sys.argv[2]), sys.argv[3:])
