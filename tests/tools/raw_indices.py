"""Prints a picture of palette indices stored uncompressed, as Pillow's raw decoder unpacks it,
for depths that no peer reads as a file: a line "RGB width height", then the red, green, blue
pixels top row first.

Arguments: path, pixel offset, width, height, bits per pixel, stride, 1 when the rows are stored
bottom row first, palette offset, palette entries, bytes per entry (blue, green, red first)."""
import sys
import warnings

warnings.simplefilter("ignore")
from PIL import Image

path = sys.argv[1]
offset, width, height, bits, stride, bottom_up, pal_at, pal_count, entry = map(int, sys.argv[2:])
data = open(path, "rb").read()
im = Image.frombuffer("P", (width, height), data[offset:offset + stride * height], "raw",
                      "P" if bits == 8 else f"P;{bits}", stride, -1 if bottom_up else 1)
palette = []
for k in range(256):
    e = data[pal_at + k * entry:pal_at + k * entry + 3] if k < pal_count else b"\0\0\0"
    palette += [e[2], e[1], e[0]]
im.putpalette(palette)
rgb = im.convert("RGB")
out = sys.stdout.buffer
out.write(f"RGB {width} {height}\n".encode())
out.write(rgb.tobytes())
