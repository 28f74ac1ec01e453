"""XWD (X Window Dump) images for Pillow, through libxwdimage and the XWD filter module.

Importing the package registers the format: Image.open("shot.xwd") reads the header at once
and the pixels on load(); im.save("out.xwd", bits=24, x10=False) writes one. Indexed files
open as mode "1" (two entries, black and white), "L" (every entry grey) or "P"; colour files
as "RGB". convert(src, dst) converts a file as `xwdtool convert` does; `python3 -m xwdimage
batch` converts many, on a Dask cluster.
"""
import os

from PIL import Image, ImageFile, ImagePalette

from . import _capi
from ._capi import XwdError, convert, convert_bytes, is_xwd, version, write  # noqa: F401

__all__ = ["XwdImageFile", "XwdError", "convert", "convert_bytes", "is_xwd", "version", "write",
           "MIME"]

MIME = "image/x-xwindowdump"


def _accept(prefix):
    return len(prefix) >= 8 and is_xwd(prefix[:8])


def _tile(*fields):
    # Pillow 10.3 and later describe a tile with the named tuple ImageFile._Tile; earlier ones
    # take a plain tuple of the same four fields.
    tile = getattr(ImageFile, "_Tile", None)
    return tile(*fields) if tile else tuple(fields)


def _mode(image):
    info = image.info
    if not info.indexed:
        return "RGB"
    pal = image.palette_rgb
    if info.grey:
        levels = set(pal[0::3])
        if info.bits_per_pixel == 1 and levels <= {0, 255}:
            return "1"
        return "L"
    return "P"


class XwdImageFile(ImageFile.ImageFile):
    format = "XWD"
    format_description = "X Window Dump"

    def _open(self):
        path = self.filename if isinstance(self.filename, (str, bytes, os.PathLike)) else None
        try:
            if path and os.path.isfile(path):
                image = _capi.Image(path=path)
            else:
                self.fp.seek(0)
                image = _capi.Image(data=self.fp.read())
        except XwdError as e:
            if e.status == _capi.E_NOT_XWD:
                raise SyntaxError(str(e)) from e  # lets Pillow try the other formats
            raise
        info = image.info
        image.palette_rgb = b""
        if info.indexed:
            try:
                image.palette_rgb = image.palette()
            except XwdError:
                image.palette_rgb = b""  # rows unreadable: load() says why
        self._xwd = image
        self._size = (info.width, info.height)
        mode = _mode(image)
        # Since Pillow 10.1 "mode" is a read-only property over _mode; before, a plain attribute.
        if isinstance(getattr(type(self), "mode", None), property):
            self._mode = mode
        else:
            self.mode = mode
        self.info["xwd_generation"] = info.generation
        self.info["xwd_bits_per_pixel"] = info.bits_per_pixel
        if mode == "P":
            self.palette = ImagePalette.raw("RGB", image.palette_rgb)
        self.tile = [_tile("XWD", (0, 0) + self.size, 0, (image, mode))]

    def load(self):
        # The library decodes straight into the memory that becomes the image's own.
        if self.tile and getattr(self, "_xwd", None) is not None:
            mode = self.tile[0][3][1]
            core = _decode_in_place(self._xwd, mode, self.size)
            if core is not None:
                self._xwd.close()
                self._xwd = None
                self.im = core
                self.readonly = 0
                self.tile = []  # Image.load below gives a "P" image its palette
        return ImageFile.ImageFile.load(self)


# How each mode's pixels come from the library, in the layout Pillow keeps them in memory
# (RGB as four bytes a pixel, the fourth 255; "1" as one byte, 0 or 255), bytes a pixel.
_LAYOUTS = {"RGB": (_capi.RGBA8, 4), "P": (_capi.INDEX8, 1), "L": (_capi.GREY8, 1),
            "1": (_capi.GREY8, 1)}


def _decode_in_place(image, mode, size):
    """A Pillow core image over memory the library decoded into: no copy after the decode.
    None where this Pillow cannot map memory of that mode."""
    map_buffer = getattr(Image.core, "map_buffer", None)
    if map_buffer is None:
        return None
    layout, bpp = _LAYOUTS[mode]
    width, height = size
    pixels = _capi.pixel_memory(width * height * bpp)  # the decode writes every byte
    image.decode_into(layout, pixels)
    try:
        return map_buffer(pixels, size, "raw", 0, (mode, width * bpp, 1))
    except (TypeError, ValueError):
        return None


class _XwdDecoder(ImageFile.PyDecoder):
    """Pillow's own decoding path: for a Pillow that cannot take the library's memory as an
    image's (XwdImageFile.load decodes in place where it can)."""
    _pulls_fd = True

    def decode(self, buffer):
        image, mode = self.args
        layout, _ = _LAYOUTS[mode]
        self.set_as_raw(image.decode(layout), {"RGB": "RGBX", "1": "1;8"}.get(mode, mode))
        image.close()
        return -1, 0


def _save(im, fp, filename):
    options = im.encoderinfo
    bits = int(options.get("bits", 0) or 0)
    generation = 10 if options.get("x10") else 11
    mode = im.mode
    w, h = im.size
    if mode == "1":
        pixels = im.convert("L").tobytes().translate(bytes(0 if i < 128 else 1 for i in range(256)))
        data = write(w, h, _capi.INDEX8, pixels, b"\0\0\0\xff\xff\xff", generation, bits)
    elif mode == "L":
        data = write(w, h, _capi.INDEX8, im.tobytes(), bytes(v for i in range(256) for v in (i, i, i)),
                     generation, bits)
    elif mode == "P":
        pal = im.getpalette() or []
        used = max(im.tobytes(), default=0) + 1
        pal = bytes(pal[: 3 * max(used, len(pal) // 3)]).ljust(3 * used, b"\0")[:768]
        data = write(w, h, _capi.INDEX8, im.tobytes(), pal, generation, bits)
    elif mode == "RGBA":
        data = write(w, h, _capi.RGBA8, im.tobytes(), None, generation, bits)
    else:
        data = write(w, h, _capi.RGB8, im.convert("RGB").tobytes(), None, generation, bits)
    fp.write(data)


Image.register_open(XwdImageFile.format, XwdImageFile, _accept)
Image.register_save(XwdImageFile.format, _save)
Image.register_extension(XwdImageFile.format, ".xwd")
Image.register_mime(XwdImageFile.format, MIME)
Image.register_decoder("XWD", _XwdDecoder)
