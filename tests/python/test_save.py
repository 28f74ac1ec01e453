"""im.save at every depth and generation, read back equal to the source."""
import io

import pytest
from PIL import Image

import xwdimage  # noqa: F401

W, H = 29, 17  # odd: rows end inside a padding unit at every depth


def colour(i):
    # Distinct for i < 256: 37 is odd.
    return ((i * 37) & 255, (i * 91 + 17) & 255, (255 - i * 13) & 255)


def source(mode, colours):
    """A picture of `mode` with at most `colours` colours (0: many)."""
    if mode == "RGB" or mode == "RGBA":
        im = Image.new(mode, (W, H))
        for y in range(H):
            for x in range(W):
                c = colour((x + W * y) % colours) if colours else (x * 7 & 255, y * 11 & 255, x * y & 255)
                im.putpixel((x, y), c + ((x * 9) & 255,) if mode == "RGBA" else c)
        return im
    if mode == "P":
        im = Image.new("P", (W, H))
        im.putpalette([v for i in range(colours) for v in colour(i)])
        im.putdata([(x + W * y) % colours for y in range(H) for x in range(W)])
        return im
    if mode == "L":
        step = 255 // (colours - 1)
        im = Image.new("L", (W, H))
        im.putdata([((x + W * y) % colours) * step for y in range(H) for x in range(W)])
        return im
    im = Image.new("1", (W, H))
    im.putdata([255 * ((x + y) % 2) for y in range(H) for x in range(W)])
    return im


CASES = [
    # (x10, bits, source mode, colours in the source, bits_per_pixel read back, mode read back)
    (False, 1, "1", 2, 1, "1"),
    (False, 1, "RGB", 2, 1, "P"),
    (False, 4, "P", 16, 4, "P"),
    (False, 4, "L", 16, 4, "L"),
    (False, 8, "P", 256, 8, "P"),
    (False, 8, "L", 256, 8, "L"),
    (False, 8, "RGB", 200, 8, "P"),
    (False, 24, "RGB", 0, 32, "RGB"),
    (False, 24, "RGBA", 0, 32, "RGB"),
    (False, 32, "RGB", 0, 32, "RGB"),
    (False, None, "RGB", 0, 32, "RGB"),
    (True, 1, "1", 2, 1, "1"),
    (True, 4, "P", 16, 4, "P"),
    (True, 8, "L", 256, 8, "L"),
    (True, 8, "RGB", 100, 8, "P"),
]


@pytest.mark.parametrize("x10,bits,mode,colours,back_bits,back_mode", CASES)
def test_save_then_open_gives_the_source(tmp_path, x10, bits, mode, colours, back_bits, back_mode):
    src = source(mode, colours)
    options = {"x10": x10} if bits is None else {"bits": bits, "x10": x10}
    path = tmp_path / "out.xwd"
    src.save(path, **options)
    im = Image.open(path)
    assert im.format == "XWD"
    assert im.info["xwd_generation"] == (10 if x10 else 11)
    assert im.info["xwd_bits_per_pixel"] == back_bits
    assert im.mode == back_mode
    assert im.convert("RGB").tobytes() == src.convert("RGB").tobytes()

    # The same through file objects: written to and read from memory.
    buffer = io.BytesIO()
    src.save(buffer, format="XWD", **options)
    assert buffer.getvalue() == path.read_bytes()
    buffer.seek(0)
    again = Image.open(buffer)
    assert again.convert("RGB").tobytes() == src.convert("RGB").tobytes()


def test_refused_depth_raises_with_our_words(tmp_path):
    with pytest.raises(OSError, match="X10"):
        source("RGB", 0).save(tmp_path / "x.xwd", bits=24, x10=True)
    with pytest.raises(OSError, match="7 bits"):
        source("RGB", 0).save(tmp_path / "x.xwd", bits=7)
