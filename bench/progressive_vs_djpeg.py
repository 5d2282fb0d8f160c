#!/usr/bin/env python3
"""Whole process against whole process for the JFIF frames decoded whole: unsqz4 /TGA24 against
djpeg -targa -nosmooth -dct int on cjpeg's progressive file of a photograph scaled to 12
megapixels (and on its baseline file, for the streaming route), with SQZ4_THREADS=1 and the
default; medians of RUNS runs, ours and theirs in turn, and the peak memory of each
(/usr/bin/time), also with the store squeezed into temporary files (SQZ4_EMS_KB=0 SQZ4_XMS_KB=0
SQZ4_FREE_KB=4096). With a second BIN_DIR, that build's unsqz4 runs beside ours on the baseline
file (the speed of the streaming route before and after a change).
Usage: progressive_vs_djpeg.py BIN_DIR [RUNS] [OTHER_BIN_DIR]
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time


def run(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def timed(cmd, env, stats):
    t0 = time.perf_counter()
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", stats] + cmd, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, env=env)
    wall = time.perf_counter() - t0
    with open(stats) as f:
        return wall, int(f.read().split()[-1])


def main():
    bin_dir = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    other = sys.argv[3] if len(sys.argv) > 3 else None
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    with tempfile.TemporaryDirectory() as work:
        ppm = os.path.join(work, "p.ppm")
        run(["convert", os.path.join(root, "..", "shared", "samples", "jpeg", "tahoe-gps.jpg"),
             "-resize", "4000x3000!", "-type", "TrueColor", "-depth", "8", ppm])
        files = {}
        for name, args in (("progressive", ["-progressive"]), ("baseline", ["-sample", "2x2"])):
            files[name] = os.path.join(work, name + ".jpg")
            run(["cjpeg"] + args + ["-outfile", files[name], ppm])
        out = os.path.join(work, "out.tga")
        stats = os.path.join(work, "stats")
        squeezed = {"SQZ4_EMS_KB": "0", "SQZ4_XMS_KB": "0", "SQZ4_FREE_KB": "4096", "TMP": work}
        lines = []
        for name, path in files.items():
            cases = [("djpeg", ["djpeg", "-targa", "-nosmooth", "-dct", "int", "-outfile", out,
                                path], {})]
            for threads in ("1", None):
                label = "unsqz4 threads=%s" % (threads or "default")
                extra = {"SQZ4_THREADS": threads} if threads else {}
                cases.append((label, [os.path.join(bin_dir, "unsqz4"), path, out, "/TGA24"], extra))
                if other and name == "baseline":
                    cases.append(("before " + label,
                                  [os.path.join(other, "unsqz4"), path, out, "/TGA24"], extra))
            cases.append(("unsqz4 squeezed store", [os.path.join(bin_dir, "unsqz4"), path, out,
                                                    "/TGA24"], squeezed))
            times = {c[0]: [] for c in cases}
            peaks = {c[0]: 0 for c in cases}
            for _ in range(runs):
                for label, cmd, extra in cases:
                    env = dict(os.environ)
                    env.pop("SQZ4_THREADS", None)
                    env.update(extra)
                    if os.path.exists(out):
                        os.remove(out)
                    wall, kb = timed(cmd, env, stats)
                    times[label].append(wall)
                    peaks[label] = max(peaks[label], kb)
            base = statistics.median(times["djpeg"])
            for label, _, _ in cases:
                m = statistics.median(times[label])
                lines.append("%-12s %-30s %7.3f s  %5.2f x djpeg  peak %7d KB" %
                             (name, label, m, m / base, peaks[label]))
        print("\n".join(lines))


if __name__ == "__main__":
    main()
