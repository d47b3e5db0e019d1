"""Reads imaging XML forms (Windows-1252 files) with xml.etree and prints their elements, one per line, as UTF-8.

read_forms.py FILE...  -- for each file: "<root>", then "path=text" for every element below it in document
order ("path" alone for an element with children); a "bitmap" element's text is base64-decoded and its packed bitmap header is printed instead.
"""
import base64
import struct
import sys
import xml.etree.ElementTree as ET


def describe_bitmap(text):
    packed = base64.b64decode(text)
    version, = struct.unpack_from("<I", packed, 0)
    (size, width, height, planes, bit_count, compression, size_image, xres, yres, used,
     important) = struct.unpack_from("<IiiHHIIiiII", packed, 4)
    n, = struct.unpack_from("<I", packed, 44)
    bits, = struct.unpack_from("<I", packed, 48 + 4 * n)
    return ("packed version=%d biSize=%d width=%d height=%d planes=%d bitCount=%d compression=%d "
            "sizeImage=%d n=%d bits=%d length=%d" % (version, size, width, height, planes, bit_count, compression,
                                                     size_image, n, bits, len(packed)))


def walk(element, path, out):
    for child in element:
        name = path + "/" + child.tag
        if len(child):  # a wrapper: its text is only the line feed after its opening tag
            out.append(name)
        elif child.tag == "bitmap":
            out.append(name + "=" + describe_bitmap(child.text or ""))
        else:
            out.append(name + "=" + (child.text or ""))
        walk(child, name, out)


out = []
for path in sys.argv[1:]:
    root = ET.fromstring(open(path, "rb").read().decode("cp1252"))
    out.append("<" + root.tag + ">")
    walk(root, root.tag, out)
sys.stdout.buffer.write(("\n".join(out) + "\n").encode("utf-8"))
