"""Pillow's Image.open + load() of an XWD file through our plugin: the median of RUNS, in ms.
Usage: consumers_pillow.py FILE [RUNS]   (PYTHONPATH must reach consumers/python)"""
import sys
import time

from PIL import Image

import xwdimage  # noqa: F401  (registers the format)


def main():
    path = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    times = []
    for i in range(runs + 3):
        start = time.perf_counter()
        with Image.open(path) as im:
            im.load()
        if i >= 3:
            times.append((time.perf_counter() - start) * 1000)
    times.sort()
    import PIL
    print("Pillow %s open+load\t%.2f" % (PIL.__version__, times[len(times) // 2]))


main()
