"""Every corpus file through Pillow equals its reference."""
import os

import pytest
from PIL import Image

import xwdimage  # noqa: F401  (registers the format)
import xwdimage._capi
from conftest import corpus_dir, corpus_entries, largest_difference, read_netpbm


@pytest.fixture(params=["in place", "through Pillow's decoder"])
def decoding(request, monkeypatch):
    """Each corpus file is loaded both ways: the library decoding into the image's own memory
    (no other copy of the pixels: the bytes-making decode() fails if called), and Pillow's
    decoder path, for a Pillow that cannot map memory."""
    if request.param == "in place":
        def no_copies(self, layout):
            raise AssertionError("the pixels were copied through bytes")
        monkeypatch.setattr(xwdimage._capi.Image, "decode", no_copies)
    else:
        monkeypatch.setattr(xwdimage, "_decode_in_place", lambda image, mode, size: None)
    return request.param


@pytest.mark.parametrize("file,reference,tolerance,status", corpus_entries(),
                         ids=[e[0] for e in corpus_entries()])
def test_corpus_file_matches_its_reference(file, reference, tolerance, status, decoding):
    path = os.path.join(corpus_dir(), file)
    if status != 1:
        assert status == -7
        # The data ends before the header says: refused at the opening, before any pixel
        # memory is taken.
        with pytest.raises(OSError, match="ends early"):
            Image.open(path)
        return
    im = Image.open(path)
    assert im.format == "XWD"
    assert im.get_format_mimetype() == "image/x-xwindowdump"
    indexed = im.info["xwd_bits_per_pixel"] <= 8
    assert im.mode in (("1", "L", "P") if indexed else ("RGB",))
    rgb = im.convert("RGB")
    if reference != "-":
        w, h, want = read_netpbm(os.path.join(corpus_dir(), reference))
        assert rgb.size == (w, h)
        assert largest_difference(rgb.tobytes(), want) <= tolerance


def test_open_is_lazy_and_mime_and_extension_are_registered():
    assert Image.registered_extensions()[".xwd"] == "XWD"
    assert Image.MIME["XWD"] == "image/x-xwindowdump"
    path = os.path.join(corpus_dir(), "xvfb/xvfb_d24_small.xwd")
    im = Image.open(path)
    assert im.size == (37, 19) and im.mode == "RGB"
    assert len(im.tile) == 1  # the pixels wait for load()
    im.load()
    assert im.tile == [] and im.getpixel((0, 0)) is not None


def test_modes_follow_the_palette():
    d = corpus_dir()
    cases = {
        "peers/pnmtoxwd_bw.xwd": "1",
        "peers/pnmtoxwd_pal214.xwd": "P",
        "peers/pnmtoxwd_gray.xwd": "L",
    }
    for file, mode in cases.items():
        path = os.path.join(d, file)
        assert os.path.isfile(path), path
        assert Image.open(path).mode == mode, file
