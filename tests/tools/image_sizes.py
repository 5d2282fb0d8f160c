"""Prints what Pillow reads from image files, one line per file:
path, format, width, height, first frame width, first frame height, TIFF compression.
A file Pillow cannot open gets the format ERROR."""
import sys
import warnings

warnings.simplefilter("ignore")
from PIL import Image

for path in sys.argv[1:]:
    try:
        with Image.open(path) as im:
            w, h = im.size
            fw, fh = w, h
            if im.format == "GIF" and im.tile:
                x0, y0, x1, y1 = im.tile[0][1]
                fw, fh = x1 - x0, y1 - y0
            compression = 0
            if im.format == "TIFF":
                compression = int(im.tag_v2.get(259, 1))
            print(f"{path}\t{im.format}\t{w}\t{h}\t{fw}\t{fh}\t{compression}")
    except Exception:
        print(f"{path}\tERROR\t0\t0\t0\t0\t0")
