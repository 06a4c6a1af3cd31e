#!/usr/bin/python3
"""Reads a backup file with olefile, independently of the tool's own reader.

Prints one line per element, sorted: "stream NAME TEXT" for a root stream
(its UTF-16LE text, line breaks escaped), "unit STORAGE TYPE KEYTEXT" for a
stream inside a storage (TYPE is the Unit element's type attribute, KEYTEXT
the text of the element named by argv[2..] that the unit holds first), and
"storage NAME COUNT" per storage.
"""
import sys
import xml.etree.ElementTree as ET

import olefile

path = sys.argv[1]
keys = sys.argv[2:]
ole = olefile.OleFileIO(path)
lines = []
counts = {}
for entry in ole.listdir(streams=True, storages=False):
    data = ole.openstream(entry).read()
    if len(data) % 2:
        sys.exit("odd stream length: " + "/".join(entry))
    text = data.decode("utf-16-le")
    if len(entry) == 1:
        lines.append("stream %s %s" % (entry[0], text.replace("\n", "\\n")))
    elif len(entry) == 2:
        counts[entry[0]] = counts.get(entry[0], 0) + 1
        root = ET.fromstring(text)
        key = ""
        for name in keys:
            node = root.find(name)
            if node is not None:
                key = node.text or ""
                break
        lines.append("unit %s %s %s" % (entry[0], root.get("type"), key))
    else:
        sys.exit("unexpected depth: " + "/".join(entry))
for entry in ole.listdir(streams=False, storages=True):
    counts.setdefault(entry[0], 0)
for name, count in counts.items():
    lines.append("storage %s %d" % (name, count))
for line in sorted(lines):
    print(line)
