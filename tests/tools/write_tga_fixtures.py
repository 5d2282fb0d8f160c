"""Writes TGA files of every type Pillow and ImageMagick write, raw and run-length encoded,
in both origins, into the directory given."""
import os
import random
import subprocess
import sys

from PIL import Image

out = sys.argv[1]
random.seed(7)
W, H = 37, 23


def picture(mode):
    im = Image.new("RGBA", (W, H))
    px = im.load()
    for y in range(H):
        for x in range(W):
            if (x // 6 + y // 5) % 3 == 0:  # flat areas make runs, some across line ends
                px[x, y] = (200, 40, 90, 255)
            else:
                px[x, y] = (x * 7 % 256, y * 11 % 256, random.randrange(256), random.randrange(256))
    if mode == "P":
        return im.convert("RGB").quantize(colors=200)
    return im.convert(mode)


for mode in ("P", "L", "RGB", "RGBA"):
    im = picture(mode)
    for rle in (False, True):
        for orientation in (1, -1):
            name = f"pillow_{mode}_{'rle' if rle else 'raw'}_{'top' if orientation > 0 else 'bottom'}.tga"
            im.save(os.path.join(out, name), compression="tga_rle" if rle else None,
                    orientation=orientation)
    png = os.path.join(out, f"source_{mode}.png")
    im.save(png)
    for rle in (False, True):
        name = f"magick_{mode}_{'rle' if rle else 'raw'}.tga"
        args = ["convert", png]
        if mode == "P":
            args += ["-type", "Palette"]
        elif mode == "L":
            args += ["-type", "Grayscale"]
        elif mode == "RGBA":
            args += ["-type", "TrueColorAlpha"]
        else:
            args += ["-type", "TrueColor"]
        args += ["-compress", "RLE" if rle else "None", os.path.join(out, name)]
        subprocess.run(args, check=True)
    os.remove(png)
