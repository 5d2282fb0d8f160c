"""Prints a source picture as Pillow reads it: a line "RGB width height", then red, green, blue,
top row first. Of a GIF the first frame alone (the frame's own rectangle, not the logical screen
it lies on), of a TIFF the colours stored with associated alpha as stored (Pillow would divide
them by alpha). Exits 1 when Pillow cannot read the file."""
import sys
import warnings

warnings.simplefilter("ignore")
from PIL import Image


def pillow(path):
    with Image.open(path) as im:
        box = None
        if im.format == "GIF" and im.tile:
            box = im.tile[0][1]
        if im.format == "TIFF":
            im.tile = [(t[0], t[1], t[2], ("RGBA",) + tuple(t[3][1:])) if t[3][0] == "RGBa"
                       else t for t in im.tile]
        im.load()
        rgb = im.convert("RGB")
        return rgb.crop(box) if box else rgb


try:
    rgb = pillow(sys.argv[1])
except Exception:
    sys.exit(1)
out = sys.stdout.buffer
out.write(f"RGB {rgb.width} {rgb.height}\n".encode())
out.write(rgb.tobytes())
