"""Pillow's Image.open + load() of an XWD file through our plugin: the median of RUNS, in ms.
In turns with it, the C API's BGRA8 decode of the same file into a buffer allocated once (as
consumers_bench times it), so that Pillow's ratio to the C API comes from the same moments of
the machine: the two programs run one after the other, and the machine changes in between.
Prints "Pillow VERSION open+load<TAB>ms<TAB>C API ms".
Usage: consumers_pillow.py FILE [RUNS]   (PYTHONPATH must reach consumers/python)"""
import sys
import time

from PIL import Image

import xwdimage  # noqa: F401  (registers the format)
from xwdimage import _capi


def main():
    path = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 30
    probe = _capi.Image(path=path)
    buffer = bytearray(probe.info.width * probe.info.height * 4)
    probe.close()

    def pillow():
        with Image.open(path) as im:
            im.load()

    def capi():
        image = _capi.Image(path=path)
        image.decode_into(_capi.BGRA8, buffer)
        image.close()

    times = {pillow: [], capi: []}
    for i in range(runs + 3):  # three to warm caches and allocators
        for way, ms in times.items():
            start = time.perf_counter()
            way()
            if i >= 3:
                ms.append((time.perf_counter() - start) * 1000)
    for ms in times.values():
        ms.sort()
    import PIL
    print("Pillow %s open+load\t%.2f\t%.2f" % (PIL.__version__, times[pillow][runs // 2],
                                             times[capi][runs // 2]))


main()
