#!/usr/bin/python3
"""Lists a compound file with python3-olefile, independently of our reader.

Usage: olefile_dump.py [--values] FILE

One line per element, fields separated by tabs:
  S <path>                           a storage
  F <path> <hex of the stream bytes> a stream
then "TREES OK" when every storage's sibling tree is an ordered, balanced
red-black tree, else "TREE BAD <path>: <reason>" per bad tree.

--values also reads each stream whose UTF-16LE text starts with "<" with the
standard XML parser (expat) and prints its values, texts as hex of their
UTF-16LE bytes so that any character survives the pipe:
  V <path> <node> <hex of the text>  node: @type, an element name, name/string#i
  E <path> <parser error>
"""
import sys
import xml.etree.ElementTree as ET

import olefile


def upper(name):
    out = []
    for c in name:
        u = c.upper()
        out.append(u if len(u) == 1 and ord(u) < 0x10000 else c)
    return "".join(out)


def key(name):
    # Shorter names first, then upper-cased UTF-16 code units.
    units = upper(name).encode("utf-16-le")
    return (len(name.encode("utf-16-le")), [units[i] | (units[i + 1] << 8) for i in range(0, len(units), 2)])


def check_tree(ole, root_sid):
    """Black height of the subtree at root_sid; raises ValueError when bad."""
    def walk(sid, depth):
        if sid == olefile.NOSTREAM:
            return 1, []
        if depth > 200:
            raise ValueError("too deep")
        e = ole.direntries[sid]
        lh, lnames = walk(e.sid_left, depth + 1)
        rh, rnames = walk(e.sid_right, depth + 1)
        if lh != rh:
            raise ValueError("black heights differ at %r" % e.name)
        if e.color == 0:
            for c in (e.sid_left, e.sid_right):
                if c != olefile.NOSTREAM and ole.direntries[c].color == 0:
                    raise ValueError("red child of red %r" % e.name)
        return lh + (1 if e.color == 1 else 0), lnames + [e.name] + rnames

    if root_sid == olefile.NOSTREAM:
        return
    if ole.direntries[root_sid].color != 1:
        raise ValueError("red root")
    _, names = walk(root_sid, 0)
    keys = [key(n) for n in names]
    if any(keys[i] >= keys[i + 1] for i in range(len(keys) - 1)):
        raise ValueError("not in order")


def hex16(text):
    return text.encode("utf-16-le").hex()


def xml_values(path, data):
    """The V and E lines of a stream holding an XML document, else none."""
    text = data.decode("utf-16-le")
    if not text.startswith("<"):
        return []
    try:
        root = ET.fromstring(text)
    except ET.ParseError as error:
        return ["E\t%s\t%s" % (path, error)]
    out = []
    if "type" in root.attrib:
        out.append("V\t%s\t@type\t%s" % (path, hex16(root.attrib["type"])))
    for child in root:
        strings = child.findall("string")
        if strings:
            for i, s in enumerate(strings):
                out.append("V\t%s\t%s/string#%d\t%s" % (path, child.tag, i, hex16("".join(s.itertext()))))
        else:
            out.append("V\t%s\t%s\t%s" % (path, child.tag, hex16("".join(child.itertext()))))
    return out


def main(path, values):
    sys.setrecursionlimit(10000)
    ole = olefile.OleFileIO(path)
    out = []
    bad = []
    # Walks olefile's own tree of kids: its path lookup is linear per call.
    stack = [(ole.root, "")]
    while stack:
        node, prefix = stack.pop()
        for kid in node.kids:
            p = prefix + kid.name
            if kid.entry_type == olefile.STGTY_STORAGE:
                out.append("S\t" + p)
                stack.append((kid, p + "/"))
            else:
                data = ole._open(kid.isectStart, kid.size).read()
                out.append("F\t%s\t%s" % (p, data.hex()))
                if values:
                    out.extend(xml_values(p, data))
    todo = [(ole.root, "")]
    while todo:
        node, p = todo.pop()
        try:
            check_tree(ole, node.sid_child)
        except ValueError as err:
            bad.append("TREE BAD %s: %s" % (p or "/", err))
        for kid in node.kids:
            if kid.entry_type == olefile.STGTY_STORAGE:
                todo.append((kid, (p + "/" if p else "") + kid.name))
    sys.stdout.write("\n".join(out + (bad or ["TREES OK"])) + "\n")


if __name__ == "__main__":
    args = sys.argv[1:]
    values = "--values" in args
    files = [a for a in args if a != "--values"]
    if len(files) != 1:
        sys.exit("usage: olefile_dump.py [--values] FILE")
    main(files[0], values)
