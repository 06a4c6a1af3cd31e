#!/usr/bin/python3
"""Writes a version 4 compound file (4096-byte sectors), independently of the
library under test: a storage "Data" with streams "s<N>" of N bytes for the
boundary sizes, a nested storage "Data/Inner" with stream "x", and a root
stream "Top". Byte i of a stream of n bytes is (i * 31 + n) & 0xFF.
Usage: make_v4.py OUTPUT"""
import struct
import sys

SECTOR = 4096
MINI = 64
CUTOFF = 4096
FREE, END, FATSECT, NOSTREAM = 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD, 0xFFFFFFFF
SIZES = [0, 63, 64, 65, 511, 512, 513, 4095, 4096, 4097, 9000]


def content(n):
    return bytes((i * 31 + n) & 0xFF for i in range(n))


def key(name):
    return (len(name), name.upper())


class Entry:
    def __init__(self, name, kind, data=b""):
        self.name, self.kind, self.data = name, kind, data
        self.kids = []
        self.left = self.right = self.child = NOSTREAM
        self.color = 1
        self.start, self.size = END, len(data)


def build(kids, depth, red_depth):
    """Balanced tree of sorted kids; nodes of an incomplete last level red."""
    if not kids:
        return NOSTREAM
    mid = len(kids) // 2
    node = kids[mid]
    node.color = 0 if depth == red_depth else 1
    node.left = build(kids[:mid], depth + 1, red_depth)
    node.right = build(kids[mid + 1:], depth + 1, red_depth)
    return node.sid


def main(out):
    root = Entry("Root Entry", 5)
    data = Entry("Data", 1)
    inner = Entry("Inner", 1)
    inner.kids = [Entry("x", 2, content(100))]
    data.kids = [Entry("s%d" % n, 2, content(n)) for n in SIZES] + [inner]
    root.kids = [data, Entry("Top", 2, content(5000))]
    entries = []

    def number(e):
        e.sid = len(entries)
        entries.append(e)
        for k in e.kids:
            number(k)
    number(root)

    for e in entries:
        if e.kids:
            kids = sorted(e.kids, key=lambda k: key(k.name))
            n = len(kids)
            height, full = n.bit_length() - 1, (n + 1).bit_length() - 1
            e.child = build(kids, 0, height if n > 1 and height == full else -1)

    # Mini stream: small streams packed in 64-byte units.
    mini = bytearray()
    minifat = []
    for e in entries:
        if e.kind == 2 and 0 < e.size < CUTOFF:
            count = (e.size + MINI - 1) // MINI
            e.start = len(minifat)
            minifat += [len(minifat) + i + 1 for i in range(count - 1)] + [END]
            mini += e.data + b"\0" * (count * MINI - e.size)

    # Sector layout: FAT, directory, mini FAT, mini stream, big streams.
    sectors = []
    fat = []

    def place(blob):
        count = max(1, (len(blob) + SECTOR - 1) // SECTOR)
        first = len(sectors)
        for i in range(count):
            sectors.append(blob[i * SECTOR:(i + 1) * SECTOR].ljust(SECTOR, b"\0"))
            fat.append(first + i + 1 if i < count - 1 else END)
        return first

    sectors.append(None)
    fat.append(FATSECT)
    dir_bytes_len = ((len(entries) * 128 + SECTOR - 1) // SECTOR) * SECTOR
    dir_first = place(b"\0" * dir_bytes_len)
    dir_count = dir_bytes_len // SECTOR
    minifat_first = place(b"".join(struct.pack("<I", v) for v in minifat))
    minifat_count = len(sectors) - minifat_first
    root.start, root.size = place(bytes(mini)), len(mini)
    for e in entries:
        if e.kind == 2 and e.size >= CUTOFF:
            e.start = place(e.data)
    assert len(fat) <= SECTOR // 4
    fat += [FREE] * (SECTOR // 4 - len(fat))
    sectors[0] = b"".join(struct.pack("<I", v) for v in fat)

    dir_bytes = bytearray()
    for e in entries:
        name = e.name.encode("utf-16-le") + b"\0\0"
        dir_bytes += name.ljust(64, b"\0") + struct.pack(
            "<HBBIII16sIQQIQ", len(name), e.kind, e.color, e.left, e.right, e.child, b"\0" * 16, 0, 0, 0,
            e.start if e.kind != 1 else 0, e.size if e.kind != 1 else 0)
    while len(dir_bytes) < dir_bytes_len:
        dir_bytes += b"\0" * 68 + struct.pack("<III", NOSTREAM, NOSTREAM, NOSTREAM) + b"\0" * 48
    for i in range(dir_count):
        sectors[dir_first + i] = bytes(dir_bytes[i * SECTOR:(i + 1) * SECTOR])

    header = struct.pack("<8s16sHHHHH6sIIIIIIIII", bytes.fromhex("D0CF11E0A1B11AE1"), b"\0" * 16, 0x3E, 4, 0xFFFE,
                         12, 6, b"\0" * 6, dir_count, 1, dir_first, 0, CUTOFF, minifat_first, minifat_count, END, 0)
    header += struct.pack("<I", 0) + struct.pack("<108I", *([FREE] * 108))
    with open(out, "wb") as f:
        f.write(header.ljust(SECTOR, b"\0"))
        for s in sectors:
            f.write(s)


if __name__ == "__main__":
    main(sys.argv[1])
