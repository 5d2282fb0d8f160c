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

With "goals", one command measures the goals of the speed work and prints their tables in
Markdown, each row with its goal and whether it is met, and a summary of them all:
1. sqz4 from TGA, 24-bit BMP, 24-bit PCX, a 256-colour GIF, and uncompressed and LZW TIFFs of the
   same pixels (the plasma picture and the photograph, made at each size), and unsqz4 /TGA24 on
   cjpeg's JPEG of those pixels, at 4:4:4, 4:2:2 and 2x2 and the tables of quality 50, at 1, 12
   and 48 megapixels: with SQZ4_THREADS=1 against cjpeg reading the PPM of the same pixels (of the
   GIF's own pixels for the GIF) and djpeg -targa -nosmooth -dct int on the same file (goal: at
   most 0.7 x from 12 MP), and with the default threads on 4 processors against the same peers on
   them, both under one `taskset -c` (--cores, default the first four the process may run on;
   goal: at most 0.35 x from 12 MP). The GIF's colours are chosen on a small copy and mapped
   without dithering (ImageMagick takes minutes to dither 48 megapixels).
2. At 12 MP, sqz4 from the uncompressed sources (TGA, BMP, TIFF) and unsqz4 with the default
   threads on every processor against the I/O floor: dd reading the source and writing a file of
   the output's size, through the warm page cache (goal: encode within 1.2 x, decode within 1.5 x).
3. The peak memory of ours in every run above, and from TGA and BMP (unsqz4 on what sqz4 wrote)
   on pictures the script writes itself, up to 65,535 a side (--wide, default
   30000x1000,65535x64,64x65535,65535x768; libjpeg takes at most 65,500, so no peer beside the
   widest), 3 runs each (goal: a few megabytes, at most 10 MB).
4. The walks of walk_vs_xargs.py (1,000 640 x 480 TGAs, --walk-files) with SQZ4_JOBS unset
   against xargs -P<processors> cjpeg (goal: at most 0.3 x); SQZ4_JOBS=1 beside them.
All command lines of one picture, size and sampling run in turn, RUNS times (default 11; fewer
for a quick look); --sizes chooses the sizes (1, 12, 48 or WxH; default 1,12,48), --parts the
goals (encode,decode,floor,memory,walk). The load average is printed before and after, with the
range of the one-minute load at the start of each group of runs; progress goes to standard error.
A full run takes about 7.5 minutes on 15 processors with the default 11 runs (60 % of it at
48 MP; about 13 minutes with 21 runs).

Usage: vs_libjpeg.py compress|decompress|sources|formats|threads BIN_DIR [RUNS] [OLD_BIN_DIR]
       vs_libjpeg.py goals BIN_DIR [RUNS] [--sizes 1,12,48] [--cores LIST] [--wide WxH,...]
                     [--parts encode,decode,floor,memory,walk] [--walk-files N]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SAMPLINGS = [("4:4:4", "/JFIF", "1x1"), ("4:2:2", "/Z2JFIF", "2x1"), ("2x2", "/Z1JFIF", "2x2")]
QUALITIES = [5, 50]
USAGE = __doc__[__doc__.index("Usage: ") + 7:]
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
    for convert, the second argument for ours; after a `taskset -c LIST` that runs one of them."""
    if os.path.basename(cmd[0]) == "taskset":
        return 3 + output_index(cmd[3:])
    if "-outfile" in cmd:
        return cmd.index("-outfile") + 1
    return len(cmd) - 1 if os.path.basename(cmd[0]) == "convert" else 2


def own_output(cmd, tag):
    """cmd writing to a file of its own: the output's name with -tag before its extension."""
    i = output_index(cmd)
    stem, ext = os.path.splitext(cmd[i])
    return cmd[:i] + ["%s-%s%s" % (stem, tag, ext)] + cmd[i + 1:]


def measure(pairs, runs, work):
    """pairs: [(cmd, env)] for ours (one per thread setting) and theirs last, or [(cmd, env, out)]
    for a command line whose output output_index cannot find; each in turn, its output removed
    first."""
    walls = [[] for _ in pairs]
    peaks = [0 for _ in pairs]
    stats = os.path.join(work, "run.time")
    for _ in range(runs):
        for i, (cmd, env, *named) in enumerate(pairs):
            out = named[0] if named else cmd[output_index(cmd)]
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


# The goals: sizes by name (megapixels) or WxH; the wide and tall ones only for peak memory.
GOAL_SIZES = {"1": (1152, 864), "12": (4000, 3000), "48": (8000, 6000)}
WIDE_SIZES = "30000x1000,65535x64,64x65535,65535x768"
GOAL_PARTS = ("encode", "decode", "floor", "memory", "walk")
# (label, file, convert's options, prefix of the file's name for convert); the GIF is made apart.
GOAL_FORMATS = [("TGA", "g.tga", ["-type", "TrueColor"], ""),
                ("BMP", "g.bmp", ["-type", "TrueColor"], "BMP3:"),
                ("PCX", "g.pcx", ["-type", "TrueColor"], ""),
                ("TIFF", "g.tif", ["-type", "TrueColor", "-compress", "None"], ""),
                ("TIFF LZW", "g-lzw.tif", ["-type", "TrueColor", "-compress", "LZW"], "")]
FLOOR_FORMATS = ("TGA", "BMP", "TIFF")  # the uncompressed ones: reading them is all they cost
GOAL_ONE, GOAL_CORES, GOAL_ENCODE_FLOOR, GOAL_DECODE_FLOOR, GOAL_WALK = 0.7, 0.35, 1.2, 1.5, 0.3
GOAL_PEAK_KB = 10 * 1024  # "a few megabytes"
GOAL_FROM_PIXELS = 11.5e6  # the time goals hold from 12 megapixels


def parse_size(text):
    if text in GOAL_SIZES:
        w, h = GOAL_SIZES[text]
        return "%s MP" % text, w, h
    w, h = (int(v) for v in text.lower().split("x"))
    return "%d x %d" % (w, h), w, h


def goal_pictures(root, w, h):
    """The two pictures at w x h: (name, convert's arguments)."""
    photo = os.path.join(root, "..", "shared", "samples", "jpeg", "tahoe-gps.jpg")
    return [("plasma", ["-seed", "16", "-size", "%dx%d" % (w, h), "plasma:fractal"]),
            ("photo", [photo, "-resize", "%dx%d!" % (w, h)])]


def goal_sources(work, args):
    """One picture as PPM and in every source format: [(format, file, PPM of the file's pixels)].
    The GIF's 256 colours are chosen on a small copy and mapped without dithering (dithering a
    48-megapixel picture takes ImageMagick minutes); cjpeg reads the PPM of the GIF's pixels."""
    ppm = os.path.join(work, "g.ppm")
    run(["convert"] + args + ["-type", "TrueColor", "-depth", "8", ppm])
    made = []
    for fmt, name, options, prefix in GOAL_FORMATS:
        path = os.path.join(work, name)
        run(["convert", ppm] + options + [prefix + path])
        made.append((fmt, path, ppm))
    palette, gif = os.path.join(work, "palette.gif"), os.path.join(work, "g.gif")
    gif_ppm = os.path.join(work, "g-gif.ppm")
    run(["convert", ppm, "-resize", "1024x1024>", "-colors", "256", "-unique-colors", palette])
    run(["convert", ppm, "+dither", "-remap", palette, gif])
    run(["convert", gif, "-type", "TrueColor", "-depth", "8", gif_ppm])
    made.insert(3, ("GIF", gif, gif_ppm))
    return made


def once(cmd, env=None):
    """Runs cmd untimed and gives the size of the output it wrote (0 when it wrote none)."""
    out = cmd[output_index(cmd)]
    if os.path.exists(out):
        os.remove(out)
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    return os.path.getsize(out) if os.path.exists(out) else 0


def floor_line(src, out, size):
    """Reading src and writing size bytes to out, through the page cache as the programs do."""
    return ["sh", "-c", "dd if='%s' of=/dev/null bs=1M status=none && dd if=/dev/zero of='%s' "
            "bs=1M count=%d iflag=count_bytes status=none" % (src, out, size)]


class Goals:
    """The measured rows of each goal's table, the peaks of each program at each size, and the
    load seen at the start of each group of runs."""

    def __init__(self, bin_dir, work, runs, cores):
        self.sqz4, self.unsqz4 = os.path.join(bin_dir, "sqz4"), os.path.join(bin_dir, "unsqz4")
        self.work, self.runs, self.cores = work, runs, cores
        self.tables = {key: [] for key in ("one", "cores", "floor", "walk")}
        self.peaks = {}  # (size, program) -> {"ours": KB, "theirs": KB or None, "note": why none}
        self.loads = []

    def peak(self, size, program, ours, theirs, note=None):
        """ours: the peak of a run that wrote its output, or None with a note saying why not."""
        seen = self.peaks.setdefault((size, program), {"ours": 0, "theirs": None, "note": None})
        if ours is None:
            seen["note"] = note
        else:
            seen["ours"] = max(seen["ours"], ours)
        if theirs is not None:
            seen["theirs"] = max(seen["theirs"] or 0, theirs)

    def add(self, table, cells, ours, theirs, goal, applies, failed):
        self.tables[table].append((cells, ours, theirs, goal, applies, failed))

    def group(self, size, w, h, picture, sources, sampling, parts):
        """Every command line of one picture, size and sampling, in turn, RUNS times."""
        label, option, factor = sampling
        pin = ["taskset", "-c", self.cores]
        cjpeg = cjpeg_line(self.work, 50, factor)
        tag = label.replace(":", "")
        lines, keys = [], []

        def line(key, cmd, env, out=None):
            keys.append(key)
            lines.append((cmd, env, out) if out else (cmd, env))

        def ours_jpg(fmt, setting):
            return os.path.join(self.work, "o-%s-%s-%s.jpg" % (fmt.replace(" ", ""), tag, setting))

        with_floor = "floor" in parts and abs(w * h - 12e6) < 0.5e6
        if "encode" in parts:
            for ppm in sorted({p for _, _, p in sources}):
                t = os.path.join(self.work, "t-%s-%s" % (tag, os.path.basename(ppm)))
                line(("cjpeg", ppm, "1"), cjpeg + ["-outfile", t + "-1.jpg", ppm], env_for(None))
                line(("cjpeg", ppm, "cores"), pin + cjpeg + ["-outfile", t + "-c.jpg", ppm],
                     env_for(None))
            for fmt, src, _ in sources:
                line(("sqz4", fmt, "1"), [self.sqz4, src, ours_jpg(fmt, "1"), option, "/50"],
                     env_for("1"))
                line(("sqz4", fmt, "cores"),
                     pin + [self.sqz4, src, ours_jpg(fmt, "c"), option, "/50"], env_for(None))
        if with_floor:
            for fmt, src, _ in sources:
                if fmt in FLOOR_FORMATS:
                    cmd = [self.sqz4, src, ours_jpg(fmt, "d"), option, "/50"]
                    size_out = once(cmd, env_for(None))
                    line(("sqz4", fmt, "default"), cmd, env_for(None))
                    out = os.path.join(self.work, "floor-%s.out" % fmt.replace(" ", ""))
                    line(("floor", fmt), floor_line(src, out, size_out), env_for(None), out)
        jpg = os.path.join(self.work, "in-%s.jpg" % tag)
        if "decode" in parts or with_floor:
            run(cjpeg + ["-outfile", jpg, sources[0][2]])
        if "decode" in parts:
            for setting, env, prefix in (("1", env_for("1"), []), ("cores", env_for(None), pin)):
                line(("unsqz4", setting), prefix + [self.unsqz4, jpg, os.path.join(
                    self.work, "o-%s-%s.tga" % (tag, setting)), "/TGA24"], env)
                line(("djpeg", setting), prefix + ["djpeg", "-targa", "-nosmooth", "-dct", "int",
                     "-outfile", os.path.join(self.work, "d-%s-%s.tga" % (tag, setting)), jpg],
                     env_for(None))
        if with_floor:
            cmd = [self.unsqz4, jpg, os.path.join(self.work, "o-%s-d.tga" % tag), "/TGA24"]
            size_out = once(cmd, env_for(None))
            line(("unsqz4", "default"), cmd, env_for(None))
            out = os.path.join(self.work, "floor-dec.out")
            line(("floor", "decode"), floor_line(jpg, out, size_out), env_for(None), out)
        if not lines:
            return
        self.loads.append(os.getloadavg()[0])
        walls, peaks = measure(lines, self.runs, self.work)
        got = {key: (walls[i], peaks[i], lines[i][0]) for i, key in enumerate(keys)}
        self.record(size, w, h, picture, sources, label, got)

    def record(self, size, w, h, picture, sources, label, got):
        applies = w * h >= GOAL_FROM_PIXELS or "(a goal from 12 MP)"

        def failed(key):
            cmd = got[key][2]
            out = cmd[output_index(cmd)]
            return not os.path.exists(out) or os.path.getsize(out) == 0

        for fmt, _, ppm in sources:
            for setting, table, goal in (("1", "one", GOAL_ONE), ("cores", "cores", GOAL_CORES)):
                if ("sqz4", fmt, setting) not in got:
                    continue
                ours, theirs = got[("sqz4", fmt, setting)], got[("cjpeg", ppm, setting)]
                bad = failed(("sqz4", fmt, setting))
                self.add(table, [size, picture, "sqz4 from " + fmt, label], ours[0], theirs[0],
                         goal, applies, bad)
                self.peak(size, "sqz4 from " + fmt, None if bad else ours[1], theirs[1],
                          "failed at %s" % label)
            if ("floor", fmt) in got:
                ours = got[("sqz4", fmt, "default")]
                self.add("floor", [size, picture, "sqz4 from " + fmt, label], ours[0],
                         got[("floor", fmt)][0], GOAL_ENCODE_FLOOR, True,
                         failed(("sqz4", fmt, "default")))
                self.peak(size, "sqz4 from " + fmt, ours[1], None)
        for setting, table, goal in (("1", "one", GOAL_ONE), ("cores", "cores", GOAL_CORES)):
            if ("unsqz4", setting) in got:
                ours, theirs = got[("unsqz4", setting)], got[("djpeg", setting)]
                bad = failed(("unsqz4", setting))
                self.add(table, [size, picture, "unsqz4 /TGA24", label], ours[0], theirs[0], goal,
                         applies, bad)
                self.peak(size, "unsqz4 /TGA24", None if bad else ours[1], theirs[1],
                          "failed at %s" % label)
        if ("floor", "decode") in got:
            ours = got[("unsqz4", "default")]
            self.add("floor", [size, picture, "unsqz4 /TGA24", label], ours[0],
                     got[("floor", "decode")][0], GOAL_DECODE_FLOOR, True,
                     failed(("unsqz4", "default")))
            self.peak(size, "unsqz4 /TGA24", ours[1], None)


def write_ppm_tga_bmp(work, w, h):
    """A w x h picture cut from the bytes of a plasma fractal 4,096 wide (so that ImageMagick's
    limit of 16,384 a side does not hold it), as PPM, TGA and 24-bit BMP (rows bottom first)."""
    base = os.path.join(work, "base.ppm")
    bh = -(-w * h // 4096)
    run(["convert", "-seed", "16", "-size", "4096x%d" % bh, "plasma:fractal", "-type", "TrueColor",
         "-depth", "8", base])
    with open(base, "rb") as f:
        rgb = f.read()[-4096 * bh * 3:][:w * h * 3]
    os.remove(base)
    ppm, tga, bmp = (os.path.join(work, "wide." + e) for e in ("ppm", "tga", "bmp"))
    with open(ppm, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h) + rgb)
    bgr = bytearray(rgb)
    bgr[0::3], bgr[2::3] = bgr[2::3], bgr[0::3]
    stride = w * 3
    rows = [bgr[y * stride:(y + 1) * stride] for y in range(h - 1, -1, -1)]
    with open(tga, "wb") as f:
        f.write(bytes([0, 0, 2] + [0] * 9) + w.to_bytes(2, "little") + h.to_bytes(2, "little") +
                bytes([24, 0]))
        f.write(b"".join(rows))
    pad = b"\0" * (-stride % 4)
    image = (stride + len(pad)) * h
    with open(bmp, "wb") as f:
        f.write(b"BM" + (54 + image).to_bytes(4, "little") + bytes(4) + (54).to_bytes(4, "little"))
        f.write((40).to_bytes(4, "little") + w.to_bytes(4, "little") + h.to_bytes(4, "little") +
                (1).to_bytes(2, "little") + (24).to_bytes(2, "little") + bytes(4) +
                image.to_bytes(4, "little") + bytes(16))
        f.write(pad.join(rows) + pad)
    return ppm, tga, bmp


def wide_memory(goals, text):
    """Peak memory of ours on pictures ImageMagick cannot make: sqz4 from TGA and BMP at each
    sampling, unsqz4 /TGA24 on what sqz4 wrote; cjpeg and djpeg beside them where libjpeg takes
    the size (65,500 a side at most)."""
    runs = min(3, goals.runs)
    for size, w, h in (parse_size(t) for t in text.split(",") if t):
        print("memory: %s" % size, file=sys.stderr, flush=True)
        ppm, tga, bmp = write_ppm_tga_bmp(goals.work, w, h)
        peer = max(w, h) <= 65500
        for label, option, factor in SAMPLINGS:
            jpg = os.path.join(goals.work, "wide.jpg")
            lines = [([goals.sqz4, tga, jpg, option, "/50"], env_for(None)),
                     ([goals.sqz4, bmp, os.path.join(goals.work, "wide-bmp.jpg"), option, "/50"],
                      env_for(None))]
            if peer:
                lines.append((cjpeg_line(goals.work, 50, factor) +
                              ["-outfile", os.path.join(goals.work, "wide-t.jpg"), ppm],
                              env_for(None)))
            _, peaks = measure(lines, runs, goals.work)
            theirs = peaks[2] if peer else None
            for i, fmt in enumerate(("TGA", "BMP")):
                cmd = lines[i][0]
                ok = os.path.exists(cmd[2]) and os.path.getsize(cmd[2]) > 0
                goals.peak(size, "sqz4 from " + fmt, peaks[i] if ok else None, theirs,
                           "failed at %s" % label)
            if not os.path.exists(jpg):
                goals.peak(size, "unsqz4 /TGA24", None, None, "no input (sqz4 failed)")
                continue
            lines = [([goals.unsqz4, jpg, os.path.join(goals.work, "wide.tga"), "/TGA24"],
                      env_for(None))]
            if peer:
                lines.append((["djpeg", "-targa", "-nosmooth", "-dct", "int", "-outfile",
                               os.path.join(goals.work, "wide-d.tga"), jpg], env_for(None)))
            _, peaks = measure(lines, runs, goals.work)
            ok = os.path.exists(lines[0][0][2])
            goals.peak(size, "unsqz4 /TGA24", peaks[0] if ok else None,
                       peaks[1] if peer else None, "failed at %s" % label)
        for path in (ppm, tga, bmp):
            os.remove(path)


def walk_goal(goals, bin_dir, files):
    from walk_vs_xargs import make_pictures as walk_pictures, measure_walks
    walk_dir = os.path.join(goals.work, "walk")
    os.makedirs(walk_dir)
    tga_dir, ppm_dir = walk_pictures(walk_dir, files)
    goals.loads.append(os.getloadavg()[0])
    for label, lines in measure_walks(bin_dir, goals.runs, files, tga_dir, ppm_dir, walk_dir):
        theirs = lines[-1][1]
        for name, walls in lines[:-1]:
            goals.add("walk", ["%d files" % files, label, name, lines[-1][0]], walls, theirs,
                      GOAL_WALK, "unset" in name or "(for comparison)", False)
    shutil.rmtree(walk_dir, ignore_errors=True)


def time_table(goals, key, title, head, short):
    """One goal's table, and the line of its summary: how many cases meet the goal, for each
    program and source (the third column) and in all, with the worst ratio."""
    rows = goals.tables[key]
    if not rows:
        return None
    print("\n### %s\n" % title)
    print("| %s | ours s, median (fastest-slowest) | theirs s, median | ratio | goal | met |" %
          " | ".join(head))
    print("|" + "---|" * len(head) + "---|---:|---:|---|---|")
    by = {}  # program and source -> [cases met, cases, worst ratio, its case]
    for cells, ours, theirs, goal, applies, failed in rows:
        mo, mt = statistics.median(ours), statistics.median(theirs)
        ratio = mo / mt
        if failed:
            verdict = "**no** (no output)"
        elif applies is not True:
            verdict = applies
        else:
            verdict = "yes" if ratio <= goal else "**no**"
        if applies is True:
            seen = by.setdefault(cells[2], [0, 0, 0.0, ""])
            seen[0] += verdict == "yes"
            seen[1] += 1
            if ratio > seen[2]:
                seen[2:] = [ratio, ", ".join(cells)]
        print("| %s | %.4f (%.4f-%.4f) | %.4f | %.3f | ≤ %.2f × | %s |" %
              (" | ".join(cells), mo, min(ours), max(ours), mt, ratio, goal, verdict))
    if not by:
        return "%s: no case where the goal holds was measured" % short
    worst = max(by.values(), key=lambda seen: seen[2])
    return "%s: met in %d of %d cases (%s); worst %.3f × (%s)" % (
        short, sum(v[0] for v in by.values()), sum(v[1] for v in by.values()),
        "; ".join("%s %d of %d, worst %.3f ×" % (name, v[0], v[1], v[2]) for name, v in by.items()),
        worst[2], worst[3])


def memory_table(goals):
    if not goals.peaks:
        return None
    print("\n### Peak memory (the largest resident size of any run; theirs: cjpeg or djpeg on the "
          "same pixels or file), goal a few megabytes: ≤ %d MB\n" % (GOAL_PEAK_KB // 1024))
    print("| size | program | ours MB | theirs MB | ratio | goal | met |")
    print("|---|---|---:|---:|---:|---|---|")
    held, worst = 0, (0, "")
    for (size, program), seen in goals.peaks.items():
        ours, theirs = seen["ours"], seen["theirs"]
        if seen["note"]:
            cells, verdict = (seen["note"], "-", "-"), "**no**"
        else:
            cells = ("%.1f" % (ours / 1024), "%.1f" % (theirs / 1024) if theirs else "-",
                     "%.2f" % (ours / theirs) if theirs else "-")
            verdict = "yes" if ours <= GOAL_PEAK_KB else "**no**"
            worst = max(worst, (ours, "%s, %s" % (size, program)))
        held += verdict == "yes"
        print("| %s | %s | %s | %s | %s | ≤ %d MB | %s |" %
              ((size, program) + cells + (GOAL_PEAK_KB // 1024, verdict)))
    return "Peak memory ≤ %d MB: met in %d of %d cases; largest %.1f MB (%s)" % (
        GOAL_PEAK_KB // 1024, held, len(goals.peaks), worst[0] / 1024, worst[1])


def goals_main(bin_dir, root, args):
    """goals: each goal's table, measured on the sizes asked for, then a summary of them all."""
    start = time.time()
    parts = [p for p in args.parts.split(",") if p]
    if any(p not in GOAL_PARTS for p in parts):
        sys.exit("--parts: %s" % ",".join(GOAL_PARTS))
    affinity = sorted(os.sched_getaffinity(0))
    cores = args.cores or ",".join(str(c) for c in affinity[:4])
    runs = args.runs if args.runs else 11
    sizes = [parse_size(t) for t in args.sizes.split(",") if t]
    work = tempfile.mkdtemp(prefix="vs_libjpeg-goals.")
    goals = Goals(bin_dir, work, runs, cores)
    load_before = os.getloadavg()
    try:
        for size, w, h in sizes if {"encode", "decode", "floor"} & set(parts) else []:
            for picture, picture_args in goal_pictures(root, w, h):
                print("%s, %s: making the sources" % (size, picture), file=sys.stderr, flush=True)
                sources = goal_sources(work, picture_args)
                for sampling in SAMPLINGS:
                    goals.group(size, w, h, picture, sources, sampling, parts)
                    print("%s, %s, %s: %.0f s" % (size, picture, sampling[0], time.time() - start),
                          file=sys.stderr, flush=True)
                for name in os.listdir(work):
                    if name != "q50.txt":
                        os.remove(os.path.join(work, name))
        if "memory" in parts:
            wide_memory(goals, args.wide)
        if "walk" in parts:
            print("walks", file=sys.stderr, flush=True)
            walk_goal(goals, bin_dir, args.walk_files)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    load_after = os.getloadavg()
    print("# Goals: sqz4 and unsqz4 against libjpeg-turbo\n")
    print("%s; binaries in %s; %s; %d processors (%s); 4 cores: `taskset -c %s`; %d runs of each "
          "command line, interleaved; the quantisation tables of quality 50 (cjpeg -qtables, the "
          "same sampling, -dct int)." %
          (time.strftime("%Y-%m-%d %H:%M"), bin_dir, peer_version(), len(affinity), cpu_model(),
           cores, runs))
    print("\nLoad average (1, 5, 15 min) before: %.2f %.2f %.2f; after: %.2f %.2f %.2f; 1-min "
          "load at the start of each group of runs: %.2f-%.2f. Other work on the machine makes "
          "the figures noisy." % (load_before + load_after +
                                  (min(goals.loads or [0]), max(goals.loads or [0]))))
    sizes_text = ", ".join("%s = %d x %d" % s for s in sizes)
    head = ["size", "picture", "program, source", "sampling"]
    summary = [
        time_table(goals, "one", "One thread (`SQZ4_THREADS=1`) against cjpeg/djpeg, goal ≤ %.2f "
                   "× from 12 MP (%s)" % (GOAL_ONE, sizes_text), head,
                   "One thread ≤ %.2f ×" % GOAL_ONE),
        time_table(goals, "cores", "Default threads on 4 cores (`taskset -c %s` for both), goal "
                   "≤ %.2f × from 12 MP" % (cores, GOAL_CORES), head,
                   "4 cores ≤ %.2f ×" % GOAL_CORES),
        time_table(goals, "floor", "Against the I/O floor at 12 MP (default threads, all "
                   "processors; theirs: dd reading the source and writing a file the size of the "
                   "output), goal encode ≤ %.1f ×, decode ≤ %.1f ×" %
                   (GOAL_ENCODE_FLOOR, GOAL_DECODE_FLOOR), head,
                   "I/O floor, encode ≤ %.1f ×, decode ≤ %.1f ×" %
                   (GOAL_ENCODE_FLOOR, GOAL_DECODE_FLOOR)),
        memory_table(goals),
        time_table(goals, "walk", "Walks of 640 x 480 TGAs against xargs -P cjpeg over PPMs of "
                   "the same pixels, goal ≤ %.1f × with SQZ4_JOBS unset" % GOAL_WALK,
                   ["walk", "sampling", "ours", "theirs"], "Walks ≤ %.1f ×" % GOAL_WALK)]
    print("\n## Summary\n")
    for line in summary:
        if line:
            print("- " + line)
    print("\nTook %.0f s." % (time.time() - start))


def peer_version():
    done = subprocess.run(["cjpeg", "-version"], capture_output=True, text=True)
    return (done.stderr or done.stdout).strip().splitlines()[0]


def cpu_model():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return "processor unknown"


def main():
    modes = ("compress", "decompress", "sources", "formats", "threads", "goals")
    parser = argparse.ArgumentParser(usage=USAGE)
    parser.add_argument("mode", choices=modes)
    parser.add_argument("bin_dir")
    parser.add_argument("runs", nargs="?", type=int)
    parser.add_argument("old_bin_dir", nargs="?")
    parser.add_argument("--sizes", default="1,12,48")
    parser.add_argument("--wide", default=WIDE_SIZES)
    parser.add_argument("--parts", default=",".join(GOAL_PARTS))
    parser.add_argument("--cores")
    parser.add_argument("--walk-files", type=int, default=1000)
    args = parser.parse_intermixed_args()
    mode, bin_dir = args.mode, os.path.abspath(args.bin_dir)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if mode == "goals":
        if args.runs is not None and args.runs < 1:
            sys.exit("RUNS: at least 1")
        goals_main(bin_dir, root, args)
        return
    runs = max(10, args.runs) if args.runs else 11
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
            old_bin = os.path.abspath(args.old_bin_dir) if args.old_bin_dir else None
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
