"""Prints what Pillow decodes from an image file: a line "mode width height", then the pixels
top row first (im.tobytes()), then for mode P the 768-byte RGB palette."""
import sys
import warnings

warnings.simplefilter("ignore")
from PIL import Image

with Image.open(sys.argv[1]) as im:
    im.load()
    out = sys.stdout.buffer
    out.write(f"{im.mode} {im.width} {im.height}\n".encode())
    out.write(im.tobytes())
    if im.mode == "P":
        palette = bytes(im.getpalette() or [])
        out.write((palette + bytes(768))[:768])
