"""The XWD gdk-pixbuf loader as GTK programs meet it, through PyGObject.

Run with GDK_PIXBUF_MODULE_FILE naming a loaders cache that holds the built loader, and
XWD_CORPUS_DIR, XWD_FIXTURES_DIR, XWDTOOL, XWD_SAMPLES_DIR, XWD_THUMBNAILER_FILE set (CTest does
this). Usage: test_gdkpixbuf.py [unittest arguments, e.g. a class name].
"""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import gi

gi.require_version("GdkPixbuf", "2.0")
gi.require_version("Gio", "2.0")
from gi.repository import GdkPixbuf, Gio, GLib  # noqa: E402


def env_path(name):
    value = os.environ.get(name)
    if not value:
        raise RuntimeError(f"{name} is not set")
    if not os.path.exists(value):
        raise RuntimeError(f"{name}={value} does not exist")
    return value


CORPUS = env_path("XWD_CORPUS_DIR")
FIXTURES = env_path("XWD_FIXTURES_DIR")
XWDTOOL = env_path("XWDTOOL")
SAMPLES = env_path("XWD_SAMPLES_DIR")
IMAGEMAGICK = "/usr/bin/convert"
PIXBUF_ERROR = GdkPixbuf.PixbufError


# ---- references -------------------------------------------------------------------------

def _tokens(data, pos, count):
    """The next `count` whitespace-separated header tokens of a Netpbm file (comments skipped)."""
    out = []
    while len(out) < count:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        start = pos
        while pos < len(data) and not data[pos:pos + 1].isspace():
            pos += 1
        out.append(data[start:pos])
    return out, pos


def read_pnm(path):
    """A P5, P6 or P7 file as (width, height, RGB bytes scaled to 8 bits by round(v*255/max))."""
    with open(path, "rb") as f:
        data = f.read()
    magic = data[:2]
    if magic in (b"P5", b"P6"):
        (w, h, m), pos = _tokens(data, 2, 3)
        width, height, maxval = int(w), int(h), int(m)
        depth = 3 if magic == b"P6" else 1
        pos += 1
    elif magic == b"P7":
        fields, pos = {}, 2
        while True:
            (key,), pos = _tokens(data, pos, 1)
            if key == b"ENDHDR":
                break
            (value,), pos = _tokens(data, pos, 1)
            fields[key] = value
        width, height = int(fields[b"WIDTH"]), int(fields[b"HEIGHT"])
        depth, maxval = int(fields[b"DEPTH"]), int(fields[b"MAXVAL"])
        pos += 1
    else:
        raise ValueError(f"{path}: not a P5, P6 or P7 file")
    size = 2 if maxval > 255 else 1
    count = width * height * depth
    raw = data[pos:pos + count * size]
    if len(raw) != count * size:
        raise ValueError(f"{path}: short pixel data")
    if size == 2:
        samples = struct.unpack(f">{count}H", raw)
    else:
        samples = raw
    if maxval != 255:
        table = {}
        samples = [table.setdefault(v, (v * 255 * 2 + maxval) // (2 * maxval)) for v in samples]
    if depth == 1:
        rgb = bytes(v for v in samples for _ in range(3))
    else:
        rgb = bytes(v for i, v in enumerate(samples) if i % depth < 3)
    return width, height, rgb


def corpus_cases():
    with open(os.path.join(CORPUS, "EXPECTED.tsv"), encoding="utf-8") as f:
        rows = [line.rstrip("\n").split("\t") for line in f][1:]
    cases = [(r[0], r[1], int(r[2]), int(r[4])) for r in rows if r and r[0]]
    if not cases:
        raise RuntimeError(f"no corpus cases in {CORPUS}/EXPECTED.tsv")
    return cases


def pixbuf_rgb(pixbuf):
    """The pixbuf's pixels as packed RGB bytes (alpha dropped)."""
    width, height = pixbuf.get_width(), pixbuf.get_height()
    channels, stride = pixbuf.get_n_channels(), pixbuf.get_rowstride()
    data = pixbuf.get_pixels()
    rows = []
    for y in range(height):
        row = data[y * stride:y * stride + width * channels]
        if channels == 4:
            row = bytes(b for i, b in enumerate(row) if i % 4 != 3)
        rows.append(bytes(row))
    return b"".join(rows)


def worst_difference(a, b):
    if a == b:
        return 0
    return max(abs(x - y) for x, y in zip(a, b))


class PixelCheck:
    def assert_matches(self, pixbuf, ref_path, tolerance, what):
        width, height, ref = read_pnm(ref_path)
        self.assertEqual((pixbuf.get_width(), pixbuf.get_height()), (width, height), what)
        self.assertEqual(pixbuf.get_bits_per_sample(), 8, what)
        got = pixbuf_rgb(pixbuf)
        self.assertEqual(len(got), len(ref), what)
        worst = worst_difference(got, ref)
        self.assertLessEqual(worst, tolerance, f"{what}: a sample differs by {worst}")


# ---- feeding a GdkPixbufLoader ------------------------------------------------------------

class Feed:
    """A GdkPixbufLoader fed `data` in the given pieces, with the order of its signals."""

    def __init__(self, data, pieces, name=None):
        self.events = []
        self.fed = 0
        self.size_at = None
        self.updated_rows = set()
        self.error = None
        loader = GdkPixbuf.PixbufLoader.new_with_type(name) if name else GdkPixbuf.PixbufLoader()
        loader.connect("size-prepared", self._size)
        loader.connect("area-prepared", lambda l: self.events.append("prepared"))
        loader.connect("area-updated", self._updated)
        pos = 0
        try:
            for n in pieces:
                self.fed = pos + n  # bytes handed over once this write is in
                loader.write(data[pos:pos + n])
                pos += n
            if pos != len(data):
                raise AssertionError("pieces do not cover the data")
            loader.close()
        except GLib.Error as e:
            self.error = e
            try:
                loader.close()
            except GLib.Error:
                pass
        self.pixbuf = loader.get_pixbuf()

    def _size(self, loader, width, height):
        self.events.append("size")
        if self.size_at is None:
            self.size_at = self.fed

    def _updated(self, loader, x, y, width, height):
        if "updated" not in self.events:
            self.events.append("updated")
        self.updated_rows.update(range(y, y + height))


def random_pieces(length, rng, largest):
    pieces = []
    while length > 0:
        n = min(length, rng.randint(1, largest))
        pieces.append(n)
        length -= n
    return pieces


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


# ---- the tests --------------------------------------------------------------------------

class CorpusFromFile(unittest.TestCase, PixelCheck):
    """Pixbuf.new_from_file gives every corpus file's reference, and a GError for a short one."""

    def test_every_file(self):
        for file, ref, tolerance, status in corpus_cases():
            path = os.path.join(CORPUS, file)
            with self.subTest(file=file):
                if status != 1:
                    with self.assertRaises(GLib.Error) as caught:
                        GdkPixbuf.Pixbuf.new_from_file(path)
                    self.assertTrue(caught.exception.matches(GdkPixbuf.pixbuf_error_quark(),
                                                             PIXBUF_ERROR.CORRUPT_IMAGE))
                    self.assertIn("ends", caught.exception.message)
                    continue
                pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
                self.assert_matches(pixbuf, os.path.join(CORPUS, ref), tolerance, file)


class RowPadding(unittest.TestCase):
    """A loaded pixbuf's rows are four-byte aligned, and the bytes that pad them are zero (the
    loader allocates the pixels without clearing them and clears the padding itself)."""

    def test_padding_is_zero(self):
        for width, height in ((113, 157), (1, 7), (2, 5), (3, 3), (4, 2)):
            with self.subTest(width=width, height=height), tempfile.TemporaryDirectory() as work:
                rgb = synthetic_rgb(width, height) if width > 1 and height > 1 else bytes(
                    (7 * i + 1) % 256 for i in range(3 * width * height))
                path = os.path.join(work, "pad.xwd")
                self.assertTrue(pixbuf_from_rgb(rgb, width, height).savev(path, "xwd", [], []))
                with open(path, "rb") as f:
                    data = f.read()
                feed = Feed(data, [len(data)])
                self.assertIsNone(feed.error)
                for pixbuf in (GdkPixbuf.Pixbuf.new_from_file(path), feed.pixbuf):
                    stride = pixbuf.get_rowstride()
                    self.assertEqual(stride, (3 * width + 3) // 4 * 4)
                    self.assertEqual(pixbuf_rgb(pixbuf), rgb)
                    pixels = pixbuf.get_pixels()
                    for y in range(height):
                        pad = pixels[y * stride + 3 * width:(y + 1) * stride]
                        self.assertEqual(bytes(pad), bytes(len(pad)), f"row {y}")


class CorpusIncremental(unittest.TestCase, PixelCheck):
    """A PixbufLoader fed in random pieces gives the reference, with gdk-pixbuf's signals in
    order: size-prepared, then area-prepared, then area-updated over every row."""

    def check_feed(self, feed, file, ref, tolerance):
        self.assertIsNone(feed.error, f"{file}: {feed.error}")
        self.assertEqual(feed.events, ["size", "prepared", "updated"], file)
        self.assertIsNotNone(feed.pixbuf, file)
        self.assertEqual(feed.updated_rows, set(range(feed.pixbuf.get_height())), file)
        self.assert_matches(feed.pixbuf, os.path.join(CORPUS, ref), tolerance, file)

    def test_random_pieces(self):
        rng = random.Random(14)
        for file, ref, tolerance, status in corpus_cases():
            data = read_bytes(os.path.join(CORPUS, file))
            with self.subTest(file=file):
                feed = Feed(data, random_pieces(len(data), rng, 997))
                if status != 1:
                    self.assertIsNotNone(feed.error, file)
                    self.assertIsNone(feed.pixbuf, file)
                    continue
                self.check_feed(feed, file, ref, tolerance)

    def test_one_byte_at_a_time(self):
        # Small files of each generation, to a loader made for XWD (one that sniffs holds the
        # first 4 KiB back); the size is known once the fixed header is in: 100 bytes for
        # X11, 40 for X10.
        small = [c for c in corpus_cases() if c[3] == 1 and
                 os.path.getsize(os.path.join(CORPUS, c[0])) < 4000]
        picked = [c for c in small if c[0].startswith("x10/")][:2] + \
                 [c for c in small if not c[0].startswith("x10/")][:3]
        self.assertEqual(len(picked), 5, "the corpus lacks small files of both generations")
        for file, ref, tolerance, _ in picked:
            data = read_bytes(os.path.join(CORPUS, file))
            with self.subTest(file=file):
                feed = Feed(data, [1] * len(data), name="xwd")
                self.check_feed(feed, file, ref, tolerance)
                version = struct.unpack(">I", data[4:8])[0]
                self.assertEqual(feed.size_at, 100 if version == 7 else 40, file)

    def test_size_then_stop(self):
        # Asking for size 0 in size-prepared (what get_file_info does) ends the load cleanly.
        data = read_bytes(os.path.join(SAMPLES, "screenshot.xwd"))
        loader = GdkPixbuf.PixbufLoader()
        seen = []

        def size(ldr, width, height):
            seen.append((width, height))
            ldr.set_size(0, 0)

        loader.connect("size-prepared", size)
        with self.assertRaises(GLib.Error):
            loader.write(data)
            loader.close()
        self.assertEqual(seen, [(240, 160)])
        self.assertIsNone(loader.get_pixbuf())


class FileInfo(unittest.TestCase):
    """get_file_info and the format's description name XWD; content decides, not the name."""

    def test_file_info(self):
        path = os.path.join(SAMPLES, "screenshot.xwd")
        fmt, width, height = GdkPixbuf.Pixbuf.get_file_info(path)
        self.assertIsNotNone(fmt)
        self.assertEqual(fmt.get_name(), "xwd")
        self.assertEqual(fmt.get_mime_types(), ["image/x-xwindowdump"])
        self.assertEqual(fmt.get_extensions(), ["xwd"])
        self.assertTrue(fmt.is_writable())
        self.assertEqual((width, height), (240, 160))

    def test_formats_list_xwd(self):
        names = [f.get_name() for f in GdkPixbuf.Pixbuf.get_formats()]
        self.assertIn("xwd", names)

    def test_content_not_name(self):
        # Both generations are found by their signature under a name that says nothing.
        x10 = [c for c in corpus_cases() if c[0].startswith("x10/") and c[3] == 1][0]
        with tempfile.TemporaryDirectory() as tmp:
            for source, size in ((os.path.join(SAMPLES, "screenshot.xwd"), (240, 160)),
                                 (os.path.join(CORPUS, x10[0]), None)):
                path = os.path.join(tmp, "picture.data")
                shutil.copyfile(source, path)
                fmt, width, height = GdkPixbuf.Pixbuf.get_file_info(path)
                self.assertIsNotNone(fmt, source)
                self.assertEqual(fmt.get_name(), "xwd", source)
                pixbuf = GdkPixbuf.Pixbuf.new_from_file(path)
                if size:
                    self.assertEqual((pixbuf.get_width(), pixbuf.get_height()), size)
                loader = GdkPixbuf.PixbufLoader()
                loader.write(read_bytes(path))
                loader.close()
                self.assertEqual(loader.get_format().get_name(), "xwd", source)

    def test_mime_type_of_the_extension(self):
        guessed, _ = Gio.content_type_guess("screen.xwd", None)
        self.assertEqual(Gio.content_type_get_mime_type(guessed), "image/x-xwindowdump")


def synthetic_rgb(width, height, colours=None):
    """A picture made by hand: gradients, or cells of the given colours."""
    out = bytearray()
    for y in range(height):
        for x in range(width):
            if colours:
                out += bytes(colours[((x // 5) + (y // 3)) % len(colours)])
            else:
                out += bytes(((x * 255) // (width - 1), (y * 255) // (height - 1), (x ^ y) & 255))
    return bytes(out)


def pixbuf_from_rgb(rgb, width, height, alpha=False):
    if alpha:
        rgba = bytearray()
        for i in range(0, len(rgb), 3):
            rgba += rgb[i:i + 3] + bytes([(i // 3) % 256])
        data, channels = bytes(rgba), 4
    else:
        data, channels = rgb, 3
    return GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(data), GdkPixbuf.Colorspace.RGB, alpha,
                                           8, width, height, width * channels)


def peer_rgb(path, work):
    """The file decoded by xwdtool and by ImageMagick, each as packed RGB bytes."""
    ours = os.path.join(work, "ours.ppm")
    subprocess.run([XWDTOOL, "convert", path, ours], check=True, capture_output=True)
    im = os.path.join(work, "im.ppm")
    subprocess.run([IMAGEMAGICK, path, "-depth", "8", "ppm:" + im], check=True,
                   capture_output=True)
    return read_pnm(ours), read_pnm(im)


def xwd_header(path):
    with open(path, "rb") as f:
        head = f.read(100)
    return struct.unpack(">25I", head) if struct.unpack(">I", head[4:8])[0] == 7 else None


class Save(unittest.TestCase):
    """savev writes XWD files that xwdtool and ImageMagick read back to the source pixels."""

    W, H = 53, 37
    EIGHT = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0), (0, 255, 255), (255, 0, 255),
             (0, 0, 0), (255, 255, 255)]
    SIXTEEN = [(0, 0, 0), (255, 255, 255), (255, 0, 0), (0, 255, 0), (0, 0, 255)]
    # The module stores colour pictures (16, 24 and 32 bits asked for) as 32-bit pixels of
    # depth 24, and indexed ones at the depth asked for.
    CASES = [
        # (options, colours, alpha, bits_per_pixel in the file, tolerance)
        ({}, None, False, 32, 0),
        ({}, None, True, 32, 0),
        ({"bits": "24"}, None, False, 32, 0),
        ({"bits": "32"}, None, False, 32, 0),
        ({"bits": "8"}, EIGHT, False, 8, 0),
        ({"bits": "4"}, EIGHT, False, 4, 0),
        ({"bits": "1"}, [(0, 0, 0), (255, 255, 255)], False, 1, 0),
        ({"bits": "16"}, SIXTEEN, False, 32, 0),
    ]

    def test_x11_depths(self):
        with tempfile.TemporaryDirectory() as work:
            for options, colours, alpha, bits, tolerance in self.CASES:
                with self.subTest(options=options, alpha=alpha):
                    rgb = synthetic_rgb(self.W, self.H, colours)
                    pixbuf = pixbuf_from_rgb(rgb, self.W, self.H, alpha)
                    path = os.path.join(work, "out.xwd")
                    self.assertTrue(pixbuf.savev(path, "xwd", list(options), list(options.values())))
                    header = xwd_header(path)
                    self.assertIsNotNone(header, "not an X11 file")
                    self.assertEqual((header[4], header[5]), (self.W, self.H))
                    self.assertEqual(header[11], bits)
                    # pixmap_depth: 24 bits of colour in 32-bit pixels, which a 24-bit server's
                    # viewer (xwud) can show.
                    self.assertEqual(header[3], 24 if bits == 32 else bits)
                    for who, (w, h, got) in zip(("xwdtool", "ImageMagick"), peer_rgb(path, work)):
                        self.assertEqual((w, h), (self.W, self.H), who)
                        self.assertLessEqual(worst_difference(got, rgb), tolerance, who)

    def test_x10(self):
        with tempfile.TemporaryDirectory() as work:
            rgb = synthetic_rgb(self.W, self.H, self.EIGHT)
            path = os.path.join(work, "out.xwd")
            pixbuf_from_rgb(rgb, self.W, self.H).savev(path, "xwd", ["x10", "bits"], ["yes", "8"])
            with open(path, "rb") as f:
                head = f.read(40)
            self.assertEqual(struct.unpack(">I", head[4:8])[0], 6)
            self.assertEqual(struct.unpack(">I", head[12:16])[0], 8)  # display_planes
            ours = os.path.join(work, "ours.ppm")
            subprocess.run([XWDTOOL, "convert", path, ours], check=True, capture_output=True)
            self.assertEqual(read_pnm(ours), (self.W, self.H, rgb))
            # And back through the loader.
            again = GdkPixbuf.Pixbuf.new_from_file(path)
            self.assertEqual(pixbuf_rgb(again), rgb)

    def test_to_buffer(self):
        rgb = synthetic_rgb(self.W, self.H)
        ok, data = pixbuf_from_rgb(rgb, self.W, self.H).save_to_bufferv("xwd", [], [])
        self.assertTrue(ok)
        self.assertEqual(struct.unpack(">II", bytes(data[:8]))[1], 7)
        loader = GdkPixbuf.PixbufLoader()
        loader.write(bytes(data))
        loader.close()
        self.assertEqual(pixbuf_rgb(loader.get_pixbuf()), rgb)

    def test_bad_options(self):
        pixbuf = pixbuf_from_rgb(synthetic_rgb(8, 8), 8, 8)
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "out.xwd")
            for keys, values in ((["bits"], ["7"]), (["bits"], ["lots"]), (["x10"], ["maybe"]),
                                 (["quality"], ["9"]), (["x10", "bits"], ["yes", "24"])):
                with self.subTest(keys=keys, values=values):
                    with self.assertRaises(GLib.Error) as caught:
                        pixbuf.savev(path, "xwd", keys, values)
                    self.assertTrue(caught.exception.message)
                    self.assertFalse(os.path.exists(path) and os.path.getsize(path) > 0)


def header_x11(width, height, **fields):
    """A hand-made X11 header for a 24-bit ZPixmap picture, with fields overridden."""
    values = dict(header_size=100, file_version=7, pixmap_format=2, pixmap_depth=24,
                  pixmap_width=width, pixmap_height=height, xoffset=0, byte_order=1,
                  bitmap_unit=32, bitmap_bit_order=1, bitmap_pad=32, bits_per_pixel=32,
                  bytes_per_line=width * 4, visual_class=4, red_mask=0xFF0000,
                  green_mask=0xFF00, blue_mask=0xFF, bits_per_rgb=8, colormap_entries=256,
                  ncolors=0, window_width=width, window_height=height, window_x=0, window_y=0,
                  window_bdrwidth=0)
    values.update(fields)
    return struct.pack(">25I", *values.values())


class Hostile(unittest.TestCase):
    """Truncated and hostile files give a GError with the library's words, never a pixbuf."""

    def hand_made(self):
        good = header_x11(4, 3) + bytes(4 * 4 * 3)
        return {
            "empty": b"",
            "signature only": good[:8],
            "header cut": good[:60],
            "header, no pixels": good[:100],
            "pixels cut mid row": good[:100 + 4 * 4 + 6],
            "4G x 4G": header_x11(0xFFFFFFFF, 0xFFFFFFFF, bytes_per_line=0xFFFFFFFC) + bytes(64),
            "width x bytes wraps": header_x11(0x40000001, 1, bytes_per_line=4) + bytes(64),
            "pixmap format 3": header_x11(4, 3, pixmap_format=3) + bytes(48),
            "bitmap pad 24": header_x11(4, 3, bitmap_pad=24) + bytes(48),
            "257 colours": header_x11(4, 3, ncolors=257) + bytes(48),
            "header size past the end": header_x11(4, 3, header_size=0xFFFFFF00) + bytes(48),
            "garbage": bytes(random.Random(3).randrange(256) for _ in range(3000)),
            "signature then garbage": good[:8] + bytes(random.Random(4).randrange(256)
                                                      for _ in range(3000)),
        }

    def fixtures(self):
        cases = {}
        with open(os.path.join(FIXTURES, "EXPECTED.tsv"), encoding="utf-8") as f:
            for line in f:
                if line.startswith("#") or not line.strip():
                    continue
                name, status = line.split("\t")[:2]
                cases[name] = (read_bytes(os.path.join(FIXTURES, name)), int(status))
        if not cases:
            raise RuntimeError(f"no fixtures in {FIXTURES}")
        return cases

    def assert_refused(self, data, what):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "hostile.xwd")
            with open(path, "wb") as f:
                f.write(data)
            with self.assertRaises(GLib.Error, msg=what) as caught:
                GdkPixbuf.Pixbuf.new_from_file(path)
            self.assertTrue(caught.exception.message, what)
        rng = random.Random(len(data))
        for pieces in (random_pieces(len(data), rng, 61), [len(data)]):
            feed = Feed(data, pieces, name="xwd")
            self.assertIsNotNone(feed.error, what)
            self.assertTrue(feed.error.message, what)
            self.assertIsNone(feed.pixbuf, f"{what}: a partial picture was handed out")
        return caught.exception

    def test_hand_made(self):
        for what, data in self.hand_made().items():
            with self.subTest(what):
                error = self.assert_refused(data, what)
                if what == "pixels cut mid row":
                    self.assertTrue(error.matches(GdkPixbuf.pixbuf_error_quark(),
                                                  PIXBUF_ERROR.CORRUPT_IMAGE))
                    self.assertIn("ends early", error.message)

    def test_fixtures(self):
        for name, (data, status) in self.fixtures().items():
            with self.subTest(name):
                if status == 1:
                    # Odd but complete files: they load whole, through both paths.
                    pixbuf = GdkPixbuf.Pixbuf.new_from_file(os.path.join(FIXTURES, name))
                    feed = Feed(data, random_pieces(len(data), random.Random(1), 50))
                    self.assertIsNone(feed.error, name)
                    self.assertEqual(pixbuf_rgb(feed.pixbuf), pixbuf_rgb(pixbuf), name)
                else:
                    self.assert_refused(data, name)


class Thumbnailer(unittest.TestCase):
    """The Exec line of xwd.thumbnailer makes a PNG thumbnail of a screenshot."""

    def test_thumbnail(self):
        entry = env_path("XWD_THUMBNAILER_FILE")
        keys = {}
        with open(entry, encoding="utf-8") as f:
            for line in f:
                if "=" in line:
                    k, v = line.strip().split("=", 1)
                    keys[k] = v
        self.assertIn("image/x-xwindowdump", keys["MimeType"].split(";"))
        self.assertTrue(shutil.which(keys["TryExec"]), keys["TryExec"])
        source = os.path.join(SAMPLES, "screenshot.xwd")
        with tempfile.TemporaryDirectory() as work:
            out = os.path.join(work, "thumb.png")
            command = [a.replace("%s", "128").replace("%u", Gio.File.new_for_path(source).get_uri())
                       .replace("%i", source).replace("%o", out) for a in keys["Exec"].split()]
            subprocess.run(command, check=True, timeout=60)
            with open(out, "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
            thumb = GdkPixbuf.Pixbuf.new_from_file(out)
            self.assertEqual(max(thumb.get_width(), thumb.get_height()), 128)
            self.assertEqual(thumb.get_width(), 128)
            self.assertIn(thumb.get_height(), (85, 86))
            # The picture is the screenshot's: ImageMagick's decode scaled to the same size.
            ref = os.path.join(work, "ref.ppm")
            subprocess.run([IMAGEMAGICK, source, "-resize",
                            f"{thumb.get_width()}x{thumb.get_height()}!", "-depth", "8",
                            "ppm:" + ref], check=True)
            _, _, want = read_pnm(ref)
            got = pixbuf_rgb(thumb)
            mean = sum(abs(a - b) for a, b in zip(got, want)) / len(want)
            self.assertLess(mean, 6, f"the thumbnail differs from the screenshot by {mean:.1f}")


if __name__ == "__main__":
    unittest.main(argv=sys.argv, verbosity=2)
