"""Prints a TIFF file's first directory and what Pillow (through libtiff) decodes from it, for
tests of the strip decoders and writers: one line of facts, "key=value" separated by blanks
(lists comma-separated; "tags" in file order, "resolution" both rationals), then the pixels top
row first in the form its "kind" names: grey (one byte a pixel), rgb (three), index (one,
followed by the 768-byte palette), or none when Pillow cannot decode them. 16-bit samples give
their high byte; extra samples are left out, and colours stored with associated alpha are given
as stored."""
import struct
import sys
import warnings

warnings.simplefilter("ignore")
from PIL import Image

SIZES = {1: 1, 2: 1, 3: 2, 4: 4, 5: 8, 6: 1, 7: 1, 8: 2, 9: 4, 10: 8, 11: 4, 12: 8, 16: 8}
FORMS = {1: "B", 3: "H", 4: "I", 5: "II", 6: "b", 8: "h", 9: "i", 16: "Q"}


def directory(data):
    """The first directory's integer values by tag, read by type and count, and its tags in file
    order."""
    order = "<" if data[:2] == b"II" else ">"
    (at,) = struct.unpack_from(order + "I", data, 4)
    (count,) = struct.unpack_from(order + "H", data, at)
    tags, in_order = {}, []
    for k in range(count):
        tag, typ, n = struct.unpack_from(order + "HHI", data, at + 2 + 12 * k)
        in_order.append(tag)
        if typ not in FORMS:
            continue
        size = SIZES[typ] * n
        where = at + 2 + 12 * k + 8
        if size > 4:
            (where,) = struct.unpack_from(order + "I", data, where)
        tags[tag] = list(struct.unpack_from(order + FORMS[typ] * n, data, where))
    return order, tags, in_order


data = open(sys.argv[1], "rb").read()
order, tags, in_order = directory(data)
one = lambda tag, default: tags.get(tag, [default])[0]
facts = {
    "order": "II" if order == "<" else "MM",
    "width": one(256, 0),
    "height": one(257, 0),
    "samples": one(277, 1),
    "bits": ",".join(str(b) for b in tags.get(258, [1])),
    "photometric": one(262, -1),
    "compression": one(259, 1),
    "predictor": one(317, 1),
    "planar": one(284, 1),
    "rows_per_strip": one(278, 0xFFFFFFFF),
    "offsets": ",".join(str(v) for v in tags.get(273, [])),
    "counts": ",".join(str(v) for v in tags.get(279, [])),
    "colour_map": ",".join(str(v) for v in tags.get(320, [])),
    "tags": ",".join(str(t) for t in in_order),
    "resolution": ",".join(str(v) for v in tags.get(282, []) + tags.get(283, [])),
}
mode, kind, pixels = "failed", "none", b""
try:
    with Image.open(sys.argv[1]) as im:
        # Pillow would divide associated alpha out of the colours.
        im.tile = [(t[0], t[1], t[2], ("RGBA",) + tuple(t[3][1:])) if t[3][0] == "RGBa" else t
                   for t in im.tile]
        im.load()
        mode = im.mode
        if mode in ("P", "PA"):
            kind, pixels = "index", im.getchannel(0).tobytes()
            pixels += (bytes(im.getpalette() or []) + bytes(768))[:768]
        elif mode in ("I;16", "I;16B"):
            raw = im.tobytes()
            kind, pixels = "grey", raw[1::2] if mode == "I;16" else raw[0::2]
        elif mode in ("1", "L", "LA"):
            kind = "grey"
            pixels = im.convert("L").tobytes() if mode == "1" else im.getchannel(0).tobytes()
        elif mode in ("RGB", "RGBA", "RGBX"):
            raw, step = im.tobytes(), 3 if mode == "RGB" else 4
            kind, pixels = "rgb", bytearray(im.width * im.height * 3)
            for c in range(3):
                pixels[c::3] = raw[c::step]
except Exception:
    pass
facts["mode"] = mode
facts["kind"] = kind
out = sys.stdout.buffer
out.write((" ".join(f"{k}={v}" for k, v in facts.items()) + "\n").encode())
out.write(pixels)
