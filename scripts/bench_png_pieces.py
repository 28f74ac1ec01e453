#!/usr/bin/env python3
"""Where a PNG's size goes: the pieces or the compressor's parse.

Takes PNG files that xwdtool wrote, inflates their IDAT stream back to the filtered rows (the
same filters for every line below) and deflates those rows again: whole, as one piece, with
libdeflate at 7 and 9 and zlib at 7 (Z_FILTERED, as libpng); then cut into pieces of N rows
(each with an empty dictionary, plus 5 bytes a piece for the empty stored block that joins
them), with libdeflate 7 and 8 and zlib 7, timing each on the calling core (run it under
taskset -c N). libdeflate through ctypes (libdeflate.so.0), zlib through Python's module.

usage: scripts/bench_png_pieces.py [--rows 23,46,92] FILE.png...
"""
import argparse
import ctypes
import struct
import time
import zlib

_ld = ctypes.CDLL("libdeflate.so.0")
_ld.libdeflate_alloc_compressor.restype = ctypes.c_void_p
_ld.libdeflate_alloc_compressor.argtypes = [ctypes.c_int]
_ld.libdeflate_deflate_compress_bound.restype = ctypes.c_size_t
_ld.libdeflate_deflate_compress_bound.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
_ld.libdeflate_deflate_compress.restype = ctypes.c_size_t
_ld.libdeflate_deflate_compress.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                            ctypes.c_void_p, ctypes.c_size_t]
_compressors = {}


def libdeflate_size(data, level):
    c = _compressors.setdefault(level, _ld.libdeflate_alloc_compressor(level))
    bound = _ld.libdeflate_deflate_compress_bound(c, len(data))
    out = ctypes.create_string_buffer(bound)
    return _ld.libdeflate_deflate_compress(c, data, len(data), out, bound)


def zlib_size(data, level):
    z = zlib.compressobj(level, zlib.DEFLATED, -15, 8, zlib.Z_FILTERED)
    return len(z.compress(data) + z.flush())


def filtered_rows(path):
    """The image's height and its filtered rows (filter byte first), from the IDAT chunks."""
    data = open(path, "rb").read()
    at, stream, height = 8, b"", 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"IHDR":
            height = struct.unpack(">I", data[at + 12:at + 16])[0]
        elif kind == b"IDAT":
            stream += data[at + 8:at + 8 + length]
        at += 12 + length
    return height, zlib.decompress(stream)


def in_pieces(raw, height, rows, size_of, level):
    row_bytes = len(raw) // height
    start = time.perf_counter()
    total = sum(size_of(raw[y * row_bytes:(y + rows) * row_bytes], level) + 5
                for y in range(0, height, rows))
    return total, (time.perf_counter() - start) * 1000


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", default="23,46,92,368", help="rows a piece, comma-separated")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    for path in args.files:
        height, raw = filtered_rows(path)
        print(f"{path}: {height} rows, {len(raw):,} filtered bytes")
        print(f"  one piece: libdeflate 7 {libdeflate_size(raw, 7):,}, zlib 7 {zlib_size(raw, 7):,}, "
              f"libdeflate 9 {libdeflate_size(raw, 9):,}")
        for rows in (int(r) for r in args.rows.split(",")):
            line = []
            for name, size_of, level in (("libdeflate 7", libdeflate_size, 7),
                                         ("libdeflate 8", libdeflate_size, 8),
                                         ("zlib 7", zlib_size, 7)):
                total, ms = in_pieces(raw, height, rows, size_of, level)
                line.append(f"{name} {total:,} ({ms:.0f} ms)")
            print(f"  pieces of {rows} rows: " + ", ".join(line))


if __name__ == "__main__":
    main()
