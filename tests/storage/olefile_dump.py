"""Reads a backup file with olefile and the standard XML parser (expat).

Prints one line per stream and per value, fields separated by tabs, texts as
hex of their UTF-16LE bytes so that any character survives the pipe:
  S <path> <hex of the stream bytes>
  V <path> <node> <hex of the text>    node: @type, an element name, name/string#i
  E <path> <parser error>
"""
import sys
import xml.etree.ElementTree as ET

import olefile


def hex16(text):
    return text.encode("utf-16-le").hex()


def text_of(element):
    return "".join(element.itertext())


def main(path):
    ole = olefile.OleFileIO(path)
    for entry in ole.listdir(streams=True, storages=False):
        name = "/".join(entry)
        data = ole.openstream(entry).read()
        print("S\t%s\t%s" % (name, data.hex()))
        text = data.decode("utf-16-le")
        if entry[0] == "Date":
            continue
        try:
            root = ET.fromstring(text)
        except ET.ParseError as error:
            print("E\t%s\t%s" % (name, error))
            continue
        if "type" in root.attrib:
            print("V\t%s\t@type\t%s" % (name, hex16(root.attrib["type"])))
        for child in root:
            strings = child.findall("string")
            if strings:
                for i, s in enumerate(strings):
                    print("V\t%s\t%s/string#%d\t%s" % (name, child.tag, i, hex16(text_of(s))))
            else:
                print("V\t%s\t%s\t%s" % (name, child.tag, hex16(text_of(child))))
    ole.close()


if __name__ == "__main__":
    main(sys.argv[1])
