"""Prints what Pillow reads from an image file, converted to RGB whatever its mode: a line
"RGB width height", then the pixels top row first."""
import sys
import warnings

warnings.simplefilter("ignore")
from PIL import Image

with Image.open(sys.argv[1]) as im:
    rgb = im.convert("RGB")
    out = sys.stdout.buffer
    out.write(f"RGB {rgb.width} {rgb.height}\n".encode())
    out.write(rgb.tobytes())
