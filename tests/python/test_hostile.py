"""Broken and hostile files raise as Pillow's own plugins do, with our words."""
import io
import os
import struct

import pytest
from PIL import Image, UnidentifiedImageError

import xwdimage  # noqa: F401
from conftest import corpus_dir


def x11_header(width, height, depth=24, bpp=32, bytes_per_line=None):
    bpl = width * 4 if bytes_per_line is None else bytes_per_line
    fields = [100, 7, 2, depth, width, height, 0, 1, 32, 1, 32, bpp, bpl, 5,
              0xFF0000, 0xFF00, 0xFF, 8, 0, 0, width, height, 0, 0, 0]
    return struct.pack(">25I", *fields)


def shot():
    with open(os.path.join(corpus_dir(), "xvfb/xvfb_d24_small.xwd"), "rb") as f:
        return f.read()


# (name, bytes, exception at open or None, exception at load, words)
CASES = [
    ("header cut", lambda: x11_header(10, 10)[:60], OSError, None, "ends early"),
    ("2^32 pixels", lambda: x11_header(65536, 65536), OSError, None, "too large"),
    ("no pixels", lambda: x11_header(0, 10), OSError, None, "no pixels"),
    ("pixels cut", lambda: shot()[: len(shot()) // 2], OSError, None, "ends early"),
    ("pixels missing", lambda: x11_header(10, 10), OSError, None, "ends early"),
    ("16384x8192 announced in 164 bytes", lambda: x11_header(16384, 8192) + bytes(64), OSError, None,
     "ends early: 164 of 536871012 bytes"),
    ("bits per pixel 7 at depth 24", lambda: x11_header(10, 10, bpp=7) + bytes(400), None, OSError, "status"),
]


@pytest.mark.parametrize("name,make,at_open,at_load,words", CASES, ids=[c[0] for c in CASES])
@pytest.mark.parametrize("through", ["file", "memory"])
def test_hostile_input_raises_with_our_message(tmp_path, name, make, at_open, at_load, words, through):
    data = make()
    path = tmp_path / "hostile.xwd"
    path.write_bytes(data)
    source = str(path) if through == "file" else io.BytesIO(data)
    if at_open:
        with pytest.raises(at_open, match=words):
            Image.open(source)
        return
    im = Image.open(source)
    with pytest.raises(at_load, match=words):
        im.load()


def test_files_that_are_not_xwd_are_left_to_other_plugins(tmp_path):
    for data in (b"", b"abc", b"a" * 200):
        path = tmp_path / "not.xwd"
        path.write_bytes(data)
        with pytest.raises(UnidentifiedImageError):
            Image.open(path)


def indexed_1bit(width, height):
    bpl = (width + 7) // 8
    fields = [100, 7, 2, 1, width, height, 0, 1, 8, 1, 8, 1, bpl, 3,
              0, 0, 0, 8, 2, 2, width, height, 0, 0, 0]
    colours = struct.pack(">IHHHBB", 0, 0, 0, 0, 7, 0) + struct.pack(">IHHHBB", 1, 0xFFFF, 0xFFFF, 0xFFFF, 7, 0)
    return struct.pack(">25I", *fields) + colours + bytes([0x5A]) * (bpl * height)


def colour_24bit(width, height):
    return x11_header(width, height) + bytes(range(256)) * (width * height * 4 // 256) + bytes(width * height * 4 % 256)


# (name, file at Image.open, file at load())
SWAPS = [
    ("24-bit 1048576x2 by 1-bit 8x2", lambda: colour_24bit(1048576, 2), lambda: indexed_1bit(8, 2)),
    ("1-bit 8x2 by 24-bit 1048576x2", lambda: indexed_1bit(8, 2), lambda: colour_24bit(1048576, 2)),
]


@pytest.mark.parametrize("name,before,after", SWAPS, ids=[s[0] for s in SWAPS])
@pytest.mark.parametrize("how", ["renamed over", "written into"])
def test_a_file_replaced_between_open_and_load_is_refused(tmp_path, name, before, after, how):
    path = tmp_path / "swapped.xwd"
    path.write_bytes(before())
    im = Image.open(str(path))
    size = im.size
    if how == "renamed over":
        fresh = tmp_path / "fresh.xwd"
        fresh.write_bytes(after())
        os.replace(fresh, path)
    else:
        path.write_bytes(after())
    with pytest.raises(OSError, match="the file changed since it was opened"):
        im.load()
    assert im.size == size
