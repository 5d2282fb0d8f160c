#!/usr/bin/env python3
"""Whole process against whole process: sqz4 against cjpeg reading the same pixels as PPM, and
unsqz4 /TGA24 against djpeg -targa -nosmooth -dct int on the same JPEG file, with libjpeg-turbo's
SIMD on, at 4:4:4, 4:2:2 (2x1) and 2x2 sampling and the quantisation tables of quality 5 and 50,
on a 12-megapixel photo-like picture (ImageMagick's plasma fractal) and a real photograph scaled to
12 megapixels, with SQZ4_THREADS=1, 4 and the default.

With "sources", sqz4 reads the same pictures from other formats: a 24-bit BMP against cjpeg
reading the same BMP, at the samplings and tables above, and an LZW TIFF and an uncompressed one
against ImageMagick's convert -quality 75 of the same file (sqz4 at 2x2 sampling and Q 25, the
tables of IJG quality 75 within the rounding of one step).

With "formats", sqz4 reads the photo-like picture from each source format (TGA, 24-bit BMP,
uncompressed TIFF, 24-bit PCX, and a 256-colour GIF) against cjpeg reading the PPM of the same
pixels, at 4:4:4 and 2x2 and the tables of quality 50, with SQZ4_THREADS=1 and the default; an
OLD_BIN_DIR, when given, runs in the same turns, so that a change is measured against the build
before it under the same load.

Each command line runs RUNS times (at least 10), ours and theirs in turn, so that a change of the
machine's load meets both alike; the table gives the median wall time of each with the spread
(fastest and slowest run), the ratio of the medians, and the peak memory over all runs
(/usr/bin/time). Each command line writes a file of its own, removed before each of its runs
(untimed), so that no run pays for the system still writing out, or freeing, an earlier run's file.
With "threads", sqz4 from TGA and unsqz4 /TGA24 run on the plasma picture at 0.3, 1, 2, 4, 12
and 48 megapixels, 4:4:4 and 2x2, Q 50, with every SQZ4_THREADS from 1 to 8 and the default, in
turn; the table gives the median of each and its ratio to the median of one thread, and says which
number of threads was fastest.

Usage: vs_libjpeg.py compress|decompress|sources|formats|threads BIN_DIR [RUNS] [OLD_BIN_DIR]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SAMPLINGS = [("4:4:4", "/JFIF", "1x1"), ("4:2:2", "/Z2JFIF", "2x1"), ("2x2", "/Z1JFIF", "2x2")]
QUALITIES = [5, 50]
THREADS = ["1", "4", None]  # None: the default (SQZ4_THREADS unset)
# The example tables of the JPEG standard (natural order), scaled as the encoder scales them.
K1 = [16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57, 69,
      56, 14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104,
      113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99]
K2 = ([17, 18, 24, 47] + [99] * 4 + [18, 21, 26, 66] + [99] * 4 + [24, 26, 56] + [99] * 5 +
      [47, 66] + [99] * 6 + [99] * 32)


def run(cmd, env=None):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)


def make_pictures(work, root):
    """The two pictures as PPM and as TGA of the same pixels."""
    pictures = []
    sources = [("photo-like (plasma)", ["-seed", "16", "-size", "4000x3000", "plasma:fractal"]),
               ("photograph (tahoe-gps, scaled)",
                [os.path.join(root, "..", "shared", "samples", "jpeg", "tahoe-gps.jpg"),
                 "-resize", "4000x3000!"])]
    for i, (name, args) in enumerate(sources):
        ppm = os.path.join(work, "p%d.ppm" % i)
        tga = os.path.join(work, "p%d.tga" % i)
        run(["convert"] + args + ["-type", "TrueColor", "-depth", "8", ppm])
        run(["convert", ppm, "-type", "TrueColor", tga])
        pictures.append((name, ppm, tga))
    return pictures


def qtables(work, q):
    path = os.path.join(work, "q%d.txt" % q)
    with open(path, "w") as f:
        for t in (K1, K2):
            f.write(" ".join(str(max(2, min(255, q * v // 50))) for v in t) + "\n")
    return path


def timed(cmd, env, stats):
    """Wall seconds and peak kilobytes of one run (its /usr/bin/time figures go to stats)."""
    t0 = time.perf_counter()
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", stats] + cmd, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, env=env)
    wall = time.perf_counter() - t0
    with open(stats) as f:
        kb = int(f.read().split()[-1])
    return wall, kb


def env_for(threads):
    env = dict(os.environ)
    env.pop("SQZ4_THREADS", None)
    if threads:
        env["SQZ4_THREADS"] = threads
    return env


def output_index(cmd):
    """Where the output file stands in a command line: after -outfile for cjpeg and djpeg, last
    for convert, the second argument for ours."""
    if "-outfile" in cmd:
        return cmd.index("-outfile") + 1
    return len(cmd) - 1 if os.path.basename(cmd[0]) == "convert" else 2


def own_output(cmd, tag):
    """cmd writing to a file of its own: the output's name with -tag before its extension."""
    i = output_index(cmd)
    stem, ext = os.path.splitext(cmd[i])
    return cmd[:i] + ["%s-%s%s" % (stem, tag, ext)] + cmd[i + 1:]


def measure(pairs, runs, work):
    """pairs: [(cmd, env)] for ours (one per thread setting) and theirs last; each in turn, its
    output removed first."""
    walls = [[] for _ in pairs]
    peaks = [0 for _ in pairs]
    stats = os.path.join(work, "run.time")
    for _ in range(runs):
        for i, (cmd, env) in enumerate(pairs):
            out = cmd[output_index(cmd)]
            if os.path.exists(out):
                os.remove(out)
            wall, kb = timed(cmd, env, stats)
            walls[i].append(wall)
            peaks[i] = max(peaks[i], kb)
    return walls, peaks


def row(picture, sampling, q, threads, ours, ours_kb, theirs, theirs_kb):
    mo, mt = statistics.median(ours), statistics.median(theirs)
    print("| %s | %s | %s | %s | %.3f (%.3f-%.3f) | %.3f (%.3f-%.3f) | %.2f | %d / %d |" %
          (picture, sampling, q, threads or "default", mo, min(ours), max(ours), mt, min(theirs),
           max(theirs), mo / mt, ours_kb, theirs_kb))
    sys.stdout.flush()


def cjpeg_line(work, q, factor):
    return ["cjpeg", "-qtables", qtables(work, q), "-qslots", "0,1,1", "-sample",
            factor + ",1x1,1x1", "-dct", "int"]


def engine_cases(mode, bin_dir, work, pictures):
    """compress and decompress: (picture, sampling, Q, ours, theirs) for each
    sampling and table of each picture; ours reads the TGA, cjpeg the PPM of the same pixels."""
    for name, ppm, tga in pictures:
        for label, option, factor in SAMPLINGS:
            for q in QUALITIES:
                cjpeg = cjpeg_line(work, q, factor)
                if mode == "compress":
                    out = os.path.join(work, "ours.jpg")
                    yield (name, label, q, [os.path.join(bin_dir, "sqz4"), tga, out, option,
                                            "/%d" % q],
                           cjpeg + ["-outfile", os.path.join(work, "theirs.jpg"), ppm])
                else:
                    jpg = os.path.join(work, "in.jpg")
                    run(cjpeg + ["-outfile", jpg, ppm])
                    out = os.path.join(work, "ours.tga")
                    yield (name, label, q, [os.path.join(bin_dir, "unsqz4"), jpg, out, "/TGA24"],
                           ["djpeg", "-targa", "-nosmooth", "-dct", "int", "-outfile",
                                 os.path.join(work, "theirs.tga"), jpg])


def source_cases(bin_dir, work, pictures):
    """sources: the BMP of each picture against cjpeg on the same BMP, each sampling and table;
    its LZW and uncompressed TIFF against convert -quality 75."""
    sqz4 = os.path.join(bin_dir, "sqz4")
    out = os.path.join(work, "ours.jpg")
    for i, (name, ppm, _) in enumerate(pictures):
        bmp = os.path.join(work, "p%d.bmp" % i)
        run(["convert", ppm, "-type", "TrueColor", "BMP3:" + bmp])
        for label, option, factor in SAMPLINGS:
            for q in QUALITIES:
                yield ("%s, BMP" % name, label, q, [sqz4, bmp, out, option, "/%d" % q],
                       cjpeg_line(work, q, factor) + ["-outfile", os.path.join(work, "t.jpg"),
                                                      bmp])
        for kind, compress in (("LZW", "LZW"), ("uncompressed", "None")):
            tif = os.path.join(work, "p%d-%s.tif" % (i, compress))
            run(["convert", ppm, "-compress", compress, tif])
            yield ("%s, %s TIFF" % (name, kind), "2x2", "25 / IM 75",
                   [sqz4, tif, out, "/Z1JFIF", "/25"],
                   ["convert", tif, "-quality", "75", os.path.join(work, "t.jpg")])


FORMATS = [("TGA", "tga", []), ("BMP", "bmp", ["BMP3:"]), ("TIFF", "tif", ["-compress", "None"]),
           ("PCX", "pcx", []), ("GIF", "gif", ["-colors", "256"])]


def format_cases(bin_dir, old_bin, work, pictures):
    """formats: the photo-like picture from each source format, ours (and the old build's) against
    cjpeg on the PPM of the same pixels; yields (name, label, q, [(cmd, env, tag)], theirs)."""
    name, ppm, _ = pictures[0]
    for fmt, ext, args in FORMATS:
        src = os.path.join(work, "f.%s" % ext)
        prefix = [a for a in args if a.endswith(":")]
        options = [a for a in args if not a.endswith(":")]
        run(["convert", ppm] + options + ["-type", "TrueColor" if fmt != "GIF" else "Palette",
                                          (prefix[0] if prefix else "") + src])
        same = os.path.join(work, "f-%s.ppm" % ext)
        run(["convert", src, "-type", "TrueColor", "-depth", "8", same])
        for label, option, factor in (SAMPLINGS[0], SAMPLINGS[2]):
            ours = []
            for tag, b in (("new", bin_dir), ("old", old_bin)):
                if not b:
                    continue
                for t in ("1", None):
                    out = os.path.join(work, "ours-%s-%s.jpg" % (tag, t or "default"))
                    ours.append(([os.path.join(b, "sqz4"), src, out, option, "/50"], env_for(t),
                                 "%s %s" % (tag, t or "default")))
            yield ("%s, %s" % (name, fmt), label, 50, ours,
                   cjpeg_line(work, 50, factor) + ["-outfile", os.path.join(work, "t.jpg"), same])


def formats_main(bin_dir, old_bin, runs, work, pictures):
    print("sqz4 from each source format against cjpeg from the PPM of the same pixels, %d runs "
          "each, wall seconds: median (fastest-slowest); load %s" % (runs, os.getloadavg()))
    print("| picture | sampling | Q | build, threads | ours | theirs | ratio | peak KB ours / theirs |")
    print("|---|---|---:|---|---|---|---:|---|")
    for name, label, q, ours, theirs in format_cases(bin_dir, old_bin, work, pictures):
        pairs = [(cmd, env) for cmd, env, _ in ours] + [(theirs, dict(os.environ))]
        walls, peaks = measure(pairs, runs, work)
        for i, (_, _, tag) in enumerate(ours):
            row(name, label, q, tag, walls[i], peaks[i], walls[-1], peaks[-1])
    print("load after: %s" % (os.getloadavg(),))


THREAD_SIZES = [(640, 480), (1000, 1000), (1600, 1200), (2400, 1600), (4000, 3000),
                (8000, 6000)]
THREAD_COUNTS = [str(n) for n in range(1, 9)] + [None]


def thread_cases(bin_dir, work):
    """threads: (size, direction, sampling, command line) for each size, sampling and direction;
    the inputs are the plasma picture at that size."""
    for w, h in THREAD_SIZES:
        tga = os.path.join(work, "t%dx%d.tga" % (w, h))
        run(["convert", "-seed", "16", "-size", "%dx%d" % (w, h), "plasma:fractal", "-type",
             "TrueColor", "-depth", "8", tga])
        size = "%dx%d (%.1f MP)" % (w, h, w * h / 1e6)
        for label, option, _ in (SAMPLINGS[0], SAMPLINGS[2]):
            jpg = os.path.join(work, "t%dx%d-%s.jpg" % (w, h, label.replace(":", "")))
            subprocess.run([os.path.join(bin_dir, "sqz4"), tga, jpg, option, "/50"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            yield (size, "sqz4", label, [os.path.join(bin_dir, "sqz4"), tga,
                                         os.path.join(work, "ours.jpg"), option, "/50"])
            yield (size, "unsqz4", label, [os.path.join(bin_dir, "unsqz4"), jpg,
                                           os.path.join(work, "ours.tga"), "/TGA24"])
        os.remove(tga)


def threads_main(bin_dir, runs, work):
    print("Threads, %d runs each, wall seconds: median, and its ratio to one thread" % runs)
    print("| picture | program | sampling | " +
          " | ".join(t or "default" for t in THREAD_COUNTS) + " | fastest |")
    print("|---|---|---|" + "---:|" * len(THREAD_COUNTS) + "---|")
    for size, program, label, cmd in thread_cases(bin_dir, work):
        pairs = [(own_output(cmd, t or "default"), env_for(t)) for t in THREAD_COUNTS]
        walls, _ = measure(pairs, runs, work)
        medians = [statistics.median(w) for w in walls]
        cells = ["%.4f (%.2f)" % (m, m / medians[0]) for m in medians]
        fastest = THREAD_COUNTS[medians.index(min(medians[:-1]))]
        print("| %s | %s | %s | %s | %s |" % (size, program, label, " | ".join(cells), fastest))
        sys.stdout.flush()


def main():
    modes = ("compress", "decompress", "sources", "formats", "threads")
    if len(sys.argv) < 3 or sys.argv[1] not in modes:
        sys.exit("usage: vs_libjpeg.py compress|decompress|sources|formats|threads BIN_DIR [RUNS] "
                 "[OLD_BIN_DIR]")
    mode, bin_dir = sys.argv[1], os.path.abspath(sys.argv[2])
    runs = max(10, int(sys.argv[3])) if len(sys.argv) > 3 else 11
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    work = tempfile.mkdtemp(prefix="vs_libjpeg.")
    if mode == "threads":
        try:
            threads_main(bin_dir, runs, work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        return
    try:
        pictures = make_pictures(work, root)
        if mode == "formats":
            old_bin = os.path.abspath(sys.argv[4]) if len(sys.argv) > 4 else None
            formats_main(bin_dir, old_bin, runs, work, pictures)
            return
        title = {"compress": "sqz4 against cjpeg from PPM",
                 "decompress": "unsqz4 /TGA24 against djpeg -targa",
                 "sources": "sqz4 on BMP and TIFF sources against cjpeg on the same BMP and "
                            "convert -quality 75 on the same TIFF"}[mode]
        print("%s, %d runs each, wall seconds: median (fastest-slowest)" % (title, runs))
        print("| picture | sampling | Q | threads | ours | theirs | ratio | peak KB ours / theirs |")
        print("|---|---|---:|---|---|---|---:|---|")
        cases = (source_cases(bin_dir, work, pictures) if mode == "sources"
                 else engine_cases(mode, bin_dir, work, pictures))
        for name, label, q, ours, theirs in cases:
            pairs = ([(own_output(ours, t or "default"), env_for(t)) for t in THREADS] +
                     [(own_output(theirs, "theirs"), dict(os.environ))])
            walls, peaks = measure(pairs, runs, work)
            for i, t in enumerate(THREADS):
                row(name, label, q, t, walls[i], peaks[i], walls[-1], peaks[-1])
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
