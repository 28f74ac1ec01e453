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
    ("pixels cut", lambda: shot()[: len(shot()) // 2], None, OSError, "ends early"),
    ("pixels missing", lambda: x11_header(10, 10), None, OSError, "ends early"),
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
