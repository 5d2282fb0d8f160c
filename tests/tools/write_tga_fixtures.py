"""Writes TGA files of every type Pillow and ImageMagick write, raw and run-length encoded,
in both origins, into the directory given. With "smooth" after the directory the pictures are
smooth gradients (for lossy round trips) instead of noise with flat areas."""
import math
import os
import random
import subprocess
import sys

from PIL import Image

out = sys.argv[1]
smooth = len(sys.argv) > 2 and sys.argv[2] == "smooth"
random.seed(7)
W, H = (64, 40) if smooth else (37, 23)


def picture(mode):
    im = Image.new("RGBA", (W, H))
    px = im.load()
    for y in range(H):
        for x in range(W):
            if smooth:
                px[x, y] = tuple(int(128 + 100 * math.sin(x / 9.0 + c * 2) * math.cos(y / 7.0 - c))
                                 for c in range(3)) + (255,)
            elif (x // 6 + y // 5) % 3 == 0:  # flat areas make runs, some across line ends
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


if smooth:
    # 16-bit pictures, which neither Pillow nor ImageMagick write: 5-5-5 words, red highest, raw
    # and run-length encoded (raw packets of up to 128 pixels that run across line ends).
    rgb = picture("RGB")
    words = []
    for y in range(H):
        for x in range(W):
            r, g, b = rgb.getpixel((x, y))
            words.append((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3))
    for rle in (False, True):
        for top in (True, False):
            rows = [words[y * W:(y + 1) * W] for y in range(H)]
            if not top:
                rows.reverse()
            flat = [w for row in rows for w in row]
            header = bytes([0, 0, 10 if rle else 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                            W & 255, W >> 8, H & 255, H >> 8, 16, 0x20 if top else 0])
            data = bytearray()
            if rle:
                for i in range(0, len(flat), 100):
                    chunk = flat[i:i + 100]
                    data.append(len(chunk) - 1)
                    for w in chunk:
                        data += bytes([w & 255, w >> 8])
            else:
                for w in flat:
                    data += bytes([w & 255, w >> 8])
            name = f"hand_RGB16_{'rle' if rle else 'raw'}_{'top' if top else 'bottom'}.tga"
            with open(os.path.join(out, name), "wb") as f:
                f.write(header + data)
