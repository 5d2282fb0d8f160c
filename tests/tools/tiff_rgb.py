"""Prints a TIFF file's first picture as Pillow reads it, as red, green, blue, top row first: a
line "RGB width height", then the pixels. Colours stored with associated alpha are given as
stored (Pillow would divide them by alpha). Exits 1 when Pillow cannot read the file."""
import sys
import warnings

warnings.simplefilter("ignore")
from PIL import Image


def pillow_rgb(path):
    with Image.open(path) as im:
        im.tile = [(t[0], t[1], t[2], ("RGBA",) + tuple(t[3][1:])) if t[3][0] == "RGBa" else t
                   for t in im.tile]
        im.load()
        return im.convert("RGB")


try:
    rgb = pillow_rgb(sys.argv[1])
except Exception:
    sys.exit(1)
out = sys.stdout.buffer
out.write(f"RGB {rgb.width} {rgb.height}\n".encode())
out.write(rgb.tobytes())
