#!/usr/bin/env python3
"""A walk of many small files: sqz4 over 1,000 640 x 480 TGAs in one run (SQZ4_JOBS unset, so as
many jobs as processors, and SQZ4_JOBS=1, one file after the other) against
`xargs -P<processors> cjpeg` over PPMs of the same pixels, with the same tables (quality 50 of the
standard's examples, as vs_libjpeg.py scales them) at 4:4:4 and 2x2 sampling, `-dct int`.

The pictures are tiles of one plasma fractal (ImageMagick), each from another place of it, so that
no two files are alike. Each command line runs RUNS times (at least 5), the three in turn, its
outputs removed before each run (untimed); the table gives the median wall time with the spread,
the milliseconds per file, and the ratio against xargs. The machine's load (the one-minute load
average before and after) is printed with the table: on a shared machine it counts.
`vs_libjpeg.py goals` runs the same walks (measure_walks) with its other goals.
Usage: walk_vs_xargs.py BIN_DIR [RUNS] [FILES]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from vs_libjpeg import qtables

WIDTH, HEIGHT = 640, 480
SAMPLINGS = [("4:4:4", "/JFIF", "1x1"), ("2x2", "/Z1JFIF", "2x2")]
QUALITY = 50


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    return int(fields[1]), int(fields[2]), data[at + 1:]


def make_pictures(work, files):
    """files tiles of a plasma fractal, as TGA (bottom row first, BGR) and as PPM."""
    big = os.path.join(work, "plasma.ppm")
    bw, bh = WIDTH * 5, HEIGHT * 5
    subprocess.run(["convert", "-seed", "27", "-size", "%dx%d" % (bw, bh), "plasma:fractal",
                    "-type", "TrueColor", "-depth", "8", big], check=True)
    w, h, rgb = read_ppm(big)
    tga_dir, ppm_dir = os.path.join(work, "tga"), os.path.join(work, "ppm")
    os.makedirs(tga_dir)
    os.makedirs(ppm_dir)
    step_x, step_y = (w - WIDTH) // 40, (h - HEIGHT) // 25
    for i in range(files):
        x0, y0 = (i % 40) * step_x + i // 1000, ((i // 40) % 25) * step_y
        rows = [rgb[((y0 + y) * w + x0) * 3:((y0 + y) * w + x0 + WIDTH) * 3] for y in range(HEIGHT)]
        name = "f%04d" % i
        with open(os.path.join(ppm_dir, name + ".ppm"), "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (WIDTH, HEIGHT))
            f.write(b"".join(rows))
        header = bytes([0, 0, 2] + [0] * 9) + WIDTH.to_bytes(2, "little") + \
            HEIGHT.to_bytes(2, "little") + bytes([24, 0])
        bgr = bytearray(b"".join(reversed(rows)))
        bgr[0::3], bgr[2::3] = bgr[2::3], bgr[0::3]
        with open(os.path.join(tga_dir, name + ".tga"), "wb") as f:
            f.write(header + bytes(bgr))
    return tga_dir, ppm_dir


def name_of(cmd):
    return cmd if isinstance(cmd, str) else " ".join(cmd)


def load():
    with open("/proc/loadavg") as f:
        return f.read().split()[0]


def measure_walks(bin_dir, runs, files, tga_dir, ppm_dir, work):
    """The walks over the pictures of make_pictures, each command line RUNS times in turn; yields
    (sampling, [(command, walls)]) for each sampling, xargs the last of its three."""
    cores = len(os.sched_getaffinity(0))
    out = os.path.join(work, "out")
    for label, option, factor in SAMPLINGS:
        cjpeg = ["cjpeg", "-qtables", qtables(work, QUALITY), "-qslots", "0,1,1", "-sample",
                 factor + ",1x1,1x1", "-dct", "int"]
        sqz4 = [os.path.join(bin_dir, "sqz4"), "*.tga", out + "/*.jpg", option, "/%d" % QUALITY,
                "--quiet"]
        xargs = "ls | xargs -P%d -I{} %s -outfile %s/{}.jpg {}" % (cores, " ".join(cjpeg), out)
        env_default = dict(os.environ)
        env_default.pop("SQZ4_JOBS", None)
        env_default.pop("SQZ4_THREADS", None)
        env_one = dict(env_default, SQZ4_JOBS="1")
        lines = [("sqz4, SQZ4_JOBS unset", sqz4, tga_dir, env_default, False),
                 ("sqz4, SQZ4_JOBS=1", sqz4, tga_dir, env_one, False),
                 ("xargs -P%d cjpeg" % cores, xargs, ppm_dir, env_default, True)]
        walls = [[] for _ in lines]
        for _ in range(runs):
            for i, (_, cmd, cwd, env, shell) in enumerate(lines):
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                t0 = time.perf_counter()
                done = subprocess.run(cmd, cwd=cwd, env=env, shell=shell,
                                      stdout=subprocess.DEVNULL)
                walls[i].append(time.perf_counter() - t0)
                # sqz4 ends with 18 after its last file
                if done.returncode != (0 if shell else 18) or len(os.listdir(out)) != files:
                    sys.exit("%s failed" % name_of(cmd))
        yield label, [(name, w) for (name, *_), w in zip(lines, walls)]


def main():
    bin_dir = os.path.abspath(sys.argv[1])
    runs = max(5, int(sys.argv[2]) if len(sys.argv) > 2 else 5)
    files = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    cores = len(os.sched_getaffinity(0))
    work = tempfile.mkdtemp(prefix="walk-bench-")
    try:
        tga_dir, ppm_dir = make_pictures(work, files)
        print("%d files of %d x %d, %d processors, %d runs each; load %s at the start" %
              (files, WIDTH, HEIGHT, cores, runs, load()))
        print("| sampling | command | median s (min-max) | ms per file | against xargs |")
        print("|---|---|---|---|---|")
        for label, lines in measure_walks(bin_dir, runs, files, tga_dir, ppm_dir, work):
            theirs = statistics.median(lines[-1][1])
            for name, w in lines:
                m = statistics.median(w)
                print("| %s | %s | %.3f (%.3f-%.3f) | %.3f | %.2f |" %
                      (label, name, m, min(w), max(w), m * 1000 / files, m / theirs))
                sys.stdout.flush()
        print("load %s at the end" % load())
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
