"""xwdimage.convert and convert_bytes: the corpus converted to PNG and read back by Pillow's own
PNG decoder equals the peers' references; failures raise OSError with the library's words."""
import io
import os
import stat

import pytest
from PIL import Image

import xwdimage
from conftest import corpus_dir, corpus_entries, largest_difference, read_netpbm


def test_every_corpus_file_to_png_gives_its_reference(tmp_path):
    for file, reference, tolerance, status in corpus_entries():
        src = os.path.join(corpus_dir(), file)
        dst = tmp_path / (file.replace("/", "_") + ".png")
        if status != 1:
            with pytest.raises(OSError, match="ends early") as caught:
                xwdimage.convert(src, dst)
            assert caught.value.status == xwdimage._capi.E_TRUNCATED
            assert src in str(caught.value)
            assert not dst.exists()
            continue
        xwdimage.convert(src, dst)
        if reference == "-":
            continue
        w, h, want = read_netpbm(os.path.join(corpus_dir(), reference))
        with Image.open(dst) as im:
            assert im.format == "PNG" and im.size == (w, h)
            assert largest_difference(im.convert("RGB").tobytes(), want) <= tolerance, file


def test_options_reach_the_conversion(tmp_path):
    src = os.path.join(corpus_dir(), "xvfb/xvfb_d24_small.xwd")
    _, _, want = read_netpbm(os.path.join(corpus_dir(), "xvfb/xvfb_d24_small.im.ppm"))
    # The type by the option, whatever the name says.
    xwdimage.convert(src, tmp_path / "shot.data", to="ppm")
    assert (tmp_path / "shot.data").read_bytes().startswith(b"P6")
    # XWD output at a depth and generation read back by Pillow through the plugin.
    xwdimage.convert(src, tmp_path / "x10.xwd", generation=10)
    with Image.open(tmp_path / "x10.xwd") as im:
        assert im.info["xwd_generation"] == 10
    xwdimage.convert(src, tmp_path / "deep.xwd", bits=32)
    with Image.open(tmp_path / "deep.xwd") as im:
        assert largest_difference(im.convert("RGB").tobytes(), want) == 0
    # Levels change the size, not the pixels.
    xwdimage.convert(src, tmp_path / "l0.png", compression=0, threads=1)
    xwdimage.convert(src, tmp_path / "l9.png", compression=9)
    assert (tmp_path / "l0.png").stat().st_size > (tmp_path / "l9.png").stat().st_size
    for name in ("l0.png", "l9.png"):
        with Image.open(tmp_path / name) as im:
            assert largest_difference(im.convert("RGB").tobytes(), want) == 0
    # A PNG made by Pillow to XWD and back through the plugin.
    picture = Image.frombytes("RGB", (113, 157), bytes((i * 7) % 256 for i in range(113 * 157 * 3)))
    picture.save(tmp_path / "pillow.png")
    xwdimage.convert(tmp_path / "pillow.png", tmp_path / "pillow.xwd")
    with Image.open(tmp_path / "pillow.xwd") as im:
        assert im.convert("RGB").tobytes() == picture.tobytes()


def test_convert_bytes_gives_the_bytes_of_the_file_form(tmp_path):
    src = os.path.join(corpus_dir(), "xvfb/xvfb_d24_small.xwd")
    with open(src, "rb") as f:
        data = f.read()
    png = xwdimage.convert_bytes(data, "png")
    xwdimage.convert(src, tmp_path / "f.png")
    assert png == (tmp_path / "f.png").read_bytes()
    with Image.open(io.BytesIO(png)) as im:
        _, _, want = read_netpbm(os.path.join(corpus_dir(), "xvfb/xvfb_d24_small.im.ppm"))
        assert largest_difference(im.convert("RGB").tobytes(), want) == 0
    with pytest.raises(OSError, match="input in memory: file ends early"):
        xwdimage.convert_bytes(data[: len(data) // 2], "png")


@pytest.mark.parametrize("case", ["missing", "not an image", "limit", "unknown extension",
                                  "no folder", "type", "bad option"])
def test_failures_raise_oserror_with_our_words(tmp_path, case):
    shot = os.path.join(corpus_dir(), "xvfb/xvfb_d24_small.xwd")
    text = tmp_path / "text.xwd"
    text.write_bytes(b"a" * 100)
    out = tmp_path / "out.png"
    src, dst, options, words = {
        "missing": (tmp_path / "none.xwd", out, {}, "none.xwd: cannot open file"),
        "not an image": (text, out, {}, "text.xwd: not an XWD, PNG or Netpbm image"),
        "limit": (shot, out, {"max_pixels": 100}, "image too large"),
        "unknown extension": (shot, tmp_path / "out.gif", {}, "cannot tell the output type"),
        "no folder": (shot, tmp_path / "none" / "out.png", {}, "out.png: cannot create file"),
        "type": (shot, out, {"input_type": "png"}, "content is XWD, not PNG"),
        "bad option": (shot, out, {"compression": 12}, "compression must be 0 to 9"),
    }[case]
    with pytest.raises(OSError, match=words) as caught:
        xwdimage.convert(src, dst, **options)
    assert isinstance(caught.value, xwdimage.XwdError) and caught.value.status < 0
    assert sorted(p.name for p in tmp_path.iterdir()) == ["text.xwd"]


def test_a_failure_keeps_the_old_output_and_success_keeps_its_mode(tmp_path):
    shot = os.path.join(corpus_dir(), "xvfb/xvfb_d24_small.xwd")
    with open(shot, "rb") as f:
        data = f.read()
    cut = tmp_path / "cut.xwd"
    cut.write_bytes(data[: len(data) // 2])
    out = tmp_path / "out.png"
    out.write_bytes(b"old")
    out.chmod(0o640)
    with pytest.raises(OSError, match="ends early"):
        xwdimage.convert(cut, out)
    assert out.read_bytes() == b"old"
    xwdimage.convert(shot, out)
    assert stat.S_IMODE(out.stat().st_mode) == 0o640
    assert out.read_bytes().startswith(b"\x89PNG")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["cut.xwd", "out.png"]
