"""Writes image files with Pillow in each format's main variants, and Pillow's own RGBA pixels of every image file.

make_references.py write FOLDER   -- the Pillow-made files and hand-made BMP and PCX variants Pillow cannot write
make_references.py big FOLDER     -- the 4000 x 3000 picture big.png and Pillow's BOX resize of it to 640 x 480
                                     (big_640x480.rgba)
make_references.py decode FOLDER  -- FOLDER/manifest.txt and one .rgba per image file already in FOLDER
"""
import os
import struct
import sys
import zlib

from PIL import Image


def picture(mode, size=(37, 23)):
    width, height = size
    im = Image.new("RGB", size)
    im.putdata([((x * 255) // width, (y * 255) // height, ((x + y) * 7) % 256)
                for y in range(height) for x in range(width)])
    if mode == "RGBA":
        im = im.convert("RGBA")
        im.putalpha(Image.linear_gradient("L").resize(size))
        return im
    if mode == "P":
        return im.quantize(colors=200)
    if mode == "P16":
        return im.quantize(colors=16)
    return im.convert(mode)


def write(folder):
    def save(name, im, **options):
        im.save(os.path.join(folder, name), **options)

    save("rgb.png", picture("RGB"))
    save("rgba.png", picture("RGBA"))
    save("grey.png", picture("L"))
    save("greyalpha.png", picture("L").convert("LA"))
    save("palette.png", picture("P"))
    save("palette_transparent.png", picture("P"), transparency=3)
    save("bilevel.png", picture("1"))
    save("baseline.jpg", picture("RGB"), quality=90)
    save("progressive.jpg", picture("RGB"), quality=80, progressive=True)
    save("grey.jpg", picture("L"))
    save("nosubsampling.jpg", picture("RGB"), subsampling=0)
    save("rgb.bmp", picture("RGB"))
    save("palette.bmp", picture("P"))
    save("grey.bmp", picture("L"))
    save("bilevel.bmp", picture("1"))
    save("bilevel.pcx", picture("1"))
    save("grey.pcx", picture("L"))
    save("palette.pcx", picture("P"))
    save("rgb.pcx", picture("RGB"))
    save("rgb.tif", picture("RGB"))
    save("lzw.tif", picture("RGB"), compression="tiff_lzw")
    save("deflate.tif", picture("RGB"), compression="tiff_adobe_deflate")
    save("packbits.tif", picture("RGB"), compression="packbits")
    save("grey.tif", picture("L"))
    save("bilevel.tif", picture("1"))
    save("palette.tif", picture("P"))
    save("interlaced.gif", picture("P"))
    save("progressive_off.gif", picture("P"), interlace=0)
    save("transparent.gif", picture("P"), transparency=5)
    save("grey.gif", picture("L"))
    handmade(folder)
    huge(folder)


def big(folder):
    # Smooth, so a box filter that weighs partly covered pixels stays within a
    # step of Pillow's, which takes whole pixels.
    w, h = 4000, 3000
    gradient = Image.linear_gradient("L")
    picture = Image.merge("RGB", (gradient.resize((w, h)), gradient.rotate(90).resize((w, h)),
                                  Image.radial_gradient("L").resize((w, h))))
    picture.save(os.path.join(folder, "big.png"), compress_level=1)
    small = picture.resize((640, 480), Image.BOX).convert("RGBA")
    open(os.path.join(folder, "big_640x480.rgba"), "wb").write(small.tobytes())


def bmp_file(name, folder, header, palette, bits):
    offset = 14 + len(header) + len(palette)
    data = b"BM" + struct.pack("<IHHI", offset + len(bits), 0, 0, offset) + header + palette + bits
    open(os.path.join(folder, name), "wb").write(data)


def info_header(width, height, bpp, compression, size_image=0, colours=0):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, bpp, compression, size_image, 2835, 2835, colours, 0)


def handmade(folder):
    quad = lambda colours: b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in colours)
    colours16 = [(i * 16, 255 - i * 16, (i * 40) % 256) for i in range(16)]
    # RLE8: runs, an absolute run with its pad byte, line ends and the end of the bitmap.
    rle8 = bytes([5, 1, 0, 0, 0, 3, 2, 3, 1, 0, 2, 0, 0, 0, 2, 3, 3, 2, 0, 1])
    bmp_file("rle8.bmp", folder, info_header(5, 3, 8, 1, len(rle8), 4), quad(colours16[:4]), rle8)
    rle4 = bytes([5, 0x12, 0, 0, 0, 4, 0x34, 0x56, 1, 0x70, 0, 1])
    bmp_file("rle4.bmp", folder, info_header(5, 2, 4, 2, len(rle4), 16), quad(colours16), rle4)
    # 4 bits with a short colour table (3 entries).
    bits4 = bytes([0x01, 0x20, 0x10, 0]) + bytes([0x22, 0x11, 0x00, 0])
    bmp_file("short_palette4.bmp", folder, info_header(5, 2, 4, 0, 0, 3), quad(colours16[:3]), bits4)
    p555 = struct.pack("<HHHxx", 0x7C00, 0x03E0, 0x001F) + struct.pack("<HHHxx", 0x7FFF, 0x4210, 0x0421)
    bmp_file("rgb555.bmp", folder, info_header(3, 2, 16, 0), b"", p555)
    masks565 = struct.pack("<III", 0xF800, 0x07E0, 0x001F)
    p565 = struct.pack("<HHHxx", 0xF800, 0x07E0, 0x001F) + struct.pack("<HHHxx", 0xFFFF, 0x8410, 0x0841)
    bmp_file("bitfields565.bmp", folder, info_header(3, 2, 16, 3), masks565, p565)
    masks32 = struct.pack("<III", 0x00FF0000, 0x0000FF00, 0x000000FF)
    p32 = bytes([1, 2, 3, 0, 40, 50, 60, 0, 200, 100, 0, 0, 9, 8, 7, 0])
    bmp_file("bitfields32.bmp", folder, info_header(2, 2, 32, 3), masks32, p32)
    v4 = struct.pack("<IiiHHIIiiII", 108, 2, 2, 1, 32, 3, 0, 0, 0, 0, 0)
    v4 += struct.pack("<IIII", 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000) + b"sRGB" + b"\0" * 48
    bmp_file("v4.bmp", folder, v4, b"", p32)
    core = struct.pack("<IHHHH", 12, 3, 2, 1, 8)
    palette3 = b"".join(struct.pack("<BBB", b, g, r) for r, g, b in colours16)
    bmp_file("core8.bmp", folder, core, palette3 + b"\0" * (3 * 240), bytes([0, 1, 2, 0, 3, 4, 5, 0]))
    rows24 = bytes([1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0])
    bmp_file("topdown24.bmp", folder, info_header(2, -2, 24, 0), b"", rows24)
    # PCX, 1 bit in 4 planes: 16 colours from the header's table.
    header = struct.pack("<BBBBHHHHHH", 0x0A, 5, 1, 1, 0, 0, 9, 1, 72, 72)
    header += b"".join(struct.pack("<BBB", r, g, b) for r, g, b in colours16)
    header += struct.pack("<BBHH", 0, 4, 2, 1)
    header += b"\0" * (128 - len(header))
    rows = [bytes([0b10110000, 0b01000000, 0b11110000, 0, 0b00001111, 0b11000000, 0b01010101, 0b10000000]),
            bytes([0xFF, 0xC0, 0xFF, 0xC0, 0, 0, 0xAA, 0x80])]
    encoded = b"".join(b"".join(bytes([0xC1, byte]) if byte >= 0xC0 else bytes([byte]) for byte in row)
                       for row in rows)
    open(os.path.join(folder, "planes4.pcx"), "wb").write(header + encoded)


def huge(folder):
    """Headers that claim 100000 x 100000 pixels (65535 x 65535 where the format has 16 bits)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 100000, 100000, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(b"\0" * 64)) + chunk(b"IEND", b"")
    open(os.path.join(folder, "huge.png"), "wb").write(png)
    small = os.path.join(folder, "baseline.jpg")
    jpeg = bytearray(open(small, "rb").read())
    at = jpeg.index(b"\xff\xc0")
    jpeg[at + 5:at + 9] = struct.pack(">HH", 65535, 65535)
    open(os.path.join(folder, "huge.jpg"), "wb").write(bytes(jpeg))
    entries = [(256, 4, 1, 100000), (257, 4, 1, 100000), (258, 3, 1, 8), (259, 3, 1, 1), (262, 3, 1, 1),
               (273, 4, 1, 8), (277, 3, 1, 1), (278, 4, 1, 100000), (279, 4, 1, 16)]
    ifd = struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        ifd += struct.pack("<HHII", tag, kind, count, value) if kind == 4 else struct.pack("<HHIHH", tag, kind, count,
                                                                                          value, 0)
    tiff = b"II*\0" + struct.pack("<I", 24) + b"\0" * 16 + ifd + b"\0\0\0\0"
    open(os.path.join(folder, "huge.tif"), "wb").write(tiff)


def decode(folder):
    lines = []
    for name in sorted(os.listdir(folder)):
        stem, extension = os.path.splitext(name)
        if extension not in (".png", ".jpg", ".bmp", ".pcx", ".tif", ".gif") or stem.startswith(("huge", "big")):
            continue
        im = Image.open(os.path.join(folder, name))
        has_alpha = extension != ".bmp" and (im.mode in ("RGBA", "LA", "PA") or "transparency" in im.info)
        rgba = im.convert("RGBA")
        open(os.path.join(folder, stem + extension + ".rgba"), "wb").write(rgba.tobytes())
        tolerance = 2 if extension == ".jpg" else 0
        lines.append("%s %d %d %d %d" % (name, im.width, im.height, tolerance, 1 if has_alpha else 0))
    open(os.path.join(folder, "manifest.txt"), "w").write("\n".join(lines) + "\n")


if __name__ == "__main__":
    {"write": write, "big": big, "decode": decode}[sys.argv[1]](sys.argv[2])
