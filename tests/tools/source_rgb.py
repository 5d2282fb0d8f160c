"""Prints a source picture as the peers read it: a line "RGB width height", then red, green,
blue, top row first. Pillow reads it; of a GIF the first frame alone (the frame's own rectangle,
not the logical screen it lies on), of a TIFF the colours as stored (associated alpha not divided
out); a TIFF that Pillow cannot read is read by libtiff's tiff2rgba. Exits 1 when neither reads
the file."""
import os
import subprocess
import sys
import tempfile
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


def libtiff(path):
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "rgb.tif")
        subprocess.run(["/usr/bin/tiff2rgba", "-c", "none", "-n", path, out], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with Image.open(out) as im:
            return im.convert("RGB")


path = sys.argv[1]
try:
    rgb = pillow(path)
except Exception:
    try:
        with open(path, "rb") as f:
            head = f.read(4)
        if head not in (b"II*\0", b"MM\0*"):
            sys.exit(1)
        rgb = libtiff(path)
    except Exception:
        sys.exit(1)
out = sys.stdout.buffer
out.write(f"RGB {rgb.width} {rgb.height}\n".encode())
out.write(rgb.tobytes())
