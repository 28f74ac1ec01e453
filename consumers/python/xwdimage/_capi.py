"""ctypes binding of libxwdimage (include/xwdimage/xwdimage.h)."""
import ctypes
import os
import sys

OK = 0
E_ARGUMENT = -1
E_MODULE = -2
E_OPEN = -3
E_NOT_XWD = -4
E_TRUNCATED = -5
E_UNSUPPORTED = -6
E_NO_MEMORY = -7
E_WRITE = -8
E_TOO_LARGE = -9
E_FAILED = -10
E_CHANGED = -11

RGBA8 = 1
RGB8 = 2
BGRA8 = 3
INDEX8 = 4
GREY8 = 5

_BYTES_PER_PIXEL = {RGBA8: 4, BGRA8: 4, RGB8: 3, INDEX8: 1, GREY8: 1}


class Info(ctypes.Structure):
    _fields_ = [
        ("generation", ctypes.c_int),
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("bits_per_pixel", ctypes.c_int),
        ("indexed", ctypes.c_int),
        ("grey", ctypes.c_int),
        ("palette_size", ctypes.c_int),
    ]


class WriteOptions(ctypes.Structure):
    _fields_ = [("generation", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Picture(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("layout", ctypes.c_int),
        ("pixels", ctypes.c_void_p),
        ("stride", ctypes.c_size_t),
        ("palette_rgb", ctypes.c_void_p),
        ("palette_size", ctypes.c_int),
    ]


class ConvertOptions(ctypes.Structure):
    _fields_ = [
        ("output_type", ctypes.c_int),
        ("input_type", ctypes.c_int),
        ("generation", ctypes.c_int),
        ("bits_per_pixel", ctypes.c_int),
        ("compression", ctypes.c_int),
        ("threads", ctypes.c_int),
        ("max_pixels", ctypes.c_uint64),
    ]


# xwdimage_file_type by extension.
FILE_TYPES = {"xwd": 1, "png": 2, "pbm": 3, "pgm": 4, "ppm": 5, "pnm": 6, "pam": 7}


class XwdError(OSError):
    """A failure of libxwdimage: `status` is its XWDIMAGE_E_* code."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status


def _candidates():
    env = os.environ.get("XWDIMAGE_LIBRARY")
    if env:
        return [env]
    here = os.path.dirname(os.path.abspath(__file__))
    # The installed tree holds the package in lib/python3/dist-packages/xwdimage, the library
    # in lib/; the run-time file (SONAME) comes first: the unversioned name is a development
    # link, which the run-time package does not ship.
    folders = [here, os.path.normpath(os.path.join(here, "..", "..", ".."))]
    for prefix in (sys.prefix, sys.base_prefix, "/usr/local", "/usr"):
        folders.append(os.path.join(prefix, "lib"))
    return [os.path.join(folder, name) for folder in dict.fromkeys(folders)
            for name in ("libxwdimage.so.1", "libxwdimage.so")]


def _load():
    tried = []
    for path in _candidates():
        if not os.path.exists(path):
            tried.append(path)
            continue
        # Local scope, as ctypes does by default: the library makes the kernel global itself.
        return ctypes.CDLL(path)
    raise ImportError("libxwdimage.so not found (set XWDIMAGE_LIBRARY): tried " + ", ".join(tried))


lib = _load()

_image_p = ctypes.c_void_p
lib.xwdimage_open_file.argtypes = [ctypes.c_char_p, ctypes.POINTER(_image_p)]
lib.xwdimage_open_memory.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(_image_p)]
lib.xwdimage_close.argtypes = [_image_p]
lib.xwdimage_close.restype = None
lib.xwdimage_get_info.argtypes = [_image_p, ctypes.POINTER(Info)]
lib.xwdimage_is_xwd.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
lib.xwdimage_decode.argtypes = [_image_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t]
lib.xwdimage_decode_buffer.argtypes = [_image_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_size_t,
                                       ctypes.c_size_t]
lib.xwdimage_open_memory_borrowed.argtypes = [ctypes.c_void_p, ctypes.c_size_t,
                                              ctypes.POINTER(_image_p)]
lib.xwdimage_palette.argtypes = [_image_p, ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
lib.xwdimage_message.argtypes = [_image_p, ctypes.c_int]
lib.xwdimage_message.restype = ctypes.c_char_p
lib.xwdimage_strerror.argtypes = [ctypes.c_int]
lib.xwdimage_strerror.restype = ctypes.c_char_p
lib.xwdimage_write_file.argtypes = [ctypes.c_char_p, ctypes.POINTER(Picture), ctypes.POINTER(WriteOptions)]
lib.xwdimage_write_memory.argtypes = [
    ctypes.POINTER(Picture), ctypes.POINTER(WriteOptions),
    ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t)]
lib.xwdimage_free.argtypes = [ctypes.c_void_p]
lib.xwdimage_free.restype = None
lib.xwdimage_convert_options_init.argtypes = [ctypes.POINTER(ConvertOptions)]
lib.xwdimage_convert_options_init.restype = None
lib.xwdimage_convert_file.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(ConvertOptions)]
lib.xwdimage_convert_memory.argtypes = [
    ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(ConvertOptions),
    ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t)]
lib.xwdimage_version.argtypes = []
lib.xwdimage_version.restype = ctypes.c_char_p


def _text(raw):
    return raw.decode("utf-8", "replace") if raw else ""


def is_xwd(prefix):
    return bool(lib.xwdimage_is_xwd(prefix, len(prefix)))


def version():
    return _text(lib.xwdimage_version())


# Memory that nothing zeroes before a decode writes every byte of it: zeroing a 4K picture's
# 33 MB first cost a Pillow load a quarter of the decode's time again. Python's own raw
# allocator, freed when the last reference goes (a Pillow image over it holds one).
ctypes.pythonapi.PyMem_RawMalloc.argtypes = [ctypes.c_size_t]
ctypes.pythonapi.PyMem_RawMalloc.restype = ctypes.c_void_p
ctypes.pythonapi.PyMem_RawFree.argtypes = [ctypes.c_void_p]
ctypes.pythonapi.PyMem_RawFree.restype = None


class _RawMemory:
    """Frees the block it was given: the base of the arrays pixel_memory() returns."""

    def __del__(self):
        address = getattr(self, "_address", None)
        if address:
            ctypes.pythonapi.PyMem_RawFree(address)
            self._address = None


def pixel_memory(size):
    """A writable buffer of `size` bytes (at least 1) whose contents are undefined until written:
    for decode_into when every byte will be written. The memory goes with the object."""
    size = max(1, size)
    address = ctypes.pythonapi.PyMem_RawMalloc(size)
    if not address:
        raise MemoryError("no memory for %d bytes of pixels" % size)
    array_type = type("PixelMemory", (_RawMemory, ctypes.c_char * size), {})
    memory = array_type.from_address(address)
    memory._address = address
    return memory


class Image:
    """An open XWD image: the header is read on opening, the pixels by decode()."""

    def __init__(self, path=None, data=None):
        self._handle = _image_p()
        if path is not None:
            st = lib.xwdimage_open_file(os.fsencode(path), ctypes.byref(self._handle))
        else:
            # The bytes stay with the image, which reads them where they are.
            self._data = bytes(data)
            st = lib.xwdimage_open_memory_borrowed(self._data, len(self._data),
                                                   ctypes.byref(self._handle))
        self._check(st)
        self.info = Info()
        self._check(lib.xwdimage_get_info(self._handle, ctypes.byref(self.info)))

    def _check(self, st):
        if st != OK:
            message = _text(lib.xwdimage_message(self._handle, st))
            self.close()
            raise XwdError(st, message)

    def close(self):
        if self._handle:
            lib.xwdimage_close(self._handle)
            self._handle = _image_p()

    def __del__(self):
        self.close()

    def decode(self, layout):
        """The pixels in `layout`, rows packed, as bytes."""
        buffer = bytearray(self.info.width * _BYTES_PER_PIXEL[layout] * self.info.height)
        self.decode_into(layout, buffer)
        return bytes(buffer)

    def decode_into(self, layout, buffer, stride=0):
        """Decodes the pixels in `layout` into `buffer` (a writable buffer: bytearray, mmap,
        memoryview), rows `stride` bytes apart (0: packed). The library checks the buffer's
        size."""
        if not self._handle:
            raise ValueError("image closed")
        stride = stride or self.info.width * _BYTES_PER_PIXEL[layout]
        view = memoryview(buffer).cast("B")
        target = (ctypes.c_char * len(view)).from_buffer(view)
        try:
            st = lib.xwdimage_decode_buffer(self._handle, layout, target, stride, len(view))
        finally:
            del target
            view.release()
        if st != OK:
            raise XwdError(st, _text(lib.xwdimage_message(self._handle, st)))

    def palette(self):
        """The palette of an indexed image: bytes of red, green, blue."""
        table = ctypes.create_string_buffer(768)
        count = ctypes.c_int()
        st = lib.xwdimage_palette(self._handle, table, ctypes.byref(count))
        if st != OK:
            raise XwdError(st, _text(lib.xwdimage_message(self._handle, st)))
        return table.raw[: count.value * 3]


def write(width, height, layout, pixels, palette=None, generation=11, bits=0):
    """XWD file bytes of a picture: `pixels` rows packed in `layout`; for INDEX8, `palette`
    bytes of red, green, blue (1 to 256 entries)."""
    pixels = bytes(pixels)
    bpp = _BYTES_PER_PIXEL[layout]
    pic = Picture(width, height, layout, ctypes.cast(ctypes.c_char_p(pixels), ctypes.c_void_p),
                  width * bpp, None, 0)
    if palette is not None:
        palette = bytes(palette)
        pic.palette_rgb = ctypes.cast(ctypes.c_char_p(palette), ctypes.c_void_p)
        pic.palette_size = len(palette) // 3
    options = WriteOptions(generation, bits)
    data = ctypes.c_void_p()
    size = ctypes.c_size_t()
    st = lib.xwdimage_write_memory(ctypes.byref(pic), ctypes.byref(options), ctypes.byref(data),
                                   ctypes.byref(size))
    if st != OK:
        raise XwdError(st, _text(lib.xwdimage_message(None, st)))
    try:
        return ctypes.string_at(data, size.value)
    finally:
        lib.xwdimage_free(data)


def _file_type(name, what):
    if name is None:
        return 0
    key = str(name).lower().lstrip(".")
    if key not in FILE_TYPES:
        raise ValueError("unknown %s type %r (%s)" % (what, name, ", ".join(FILE_TYPES)))
    return FILE_TYPES[key]


def _convert_options(to=None, input_type=None, generation=0, bits=0, compression=7, threads=0,
                     max_pixels=0):
    options = ConvertOptions()
    lib.xwdimage_convert_options_init(ctypes.byref(options))
    options.output_type = _file_type(to, "output")
    options.input_type = _file_type(input_type, "input")
    options.generation = int(generation or 0)
    options.bits_per_pixel = int(bits or 0)
    options.compression = int(compression)
    options.threads = int(threads or 0)
    options.max_pixels = int(max_pixels or 0)
    return options


def convert(src, dst, **options):
    """Converts the file `src` to `dst`, as `xwdtool convert SRC DST` does: XWD to PNG, PBM,
    PGM, PPM, PNM, PAM or XWD, PNG and Netpbm to XWD. The output type follows dst's extension
    unless `to` names it ("png", "xwd", ...). Options: input_type (the content must be of this
    type), generation (11 or 10) and bits (1, 4, 8, 16, 24 or 32) for XWD output, compression
    (0 to 9, default 7) and threads (0: every core) for PNG output, max_pixels (0: 2^27). The
    output is replaced only when the conversion succeeded. Raises XwdError (an OSError) with the
    library's status and words, which name the file at fault."""
    opts = _convert_options(**options)
    st = lib.xwdimage_convert_file(os.fsencode(src), os.fsencode(dst), ctypes.byref(opts))
    if st != OK:
        raise XwdError(st, _text(lib.xwdimage_message(None, st)))


def convert_bytes(data, to, **options):
    """The bytes of `data` (any type convert reads) converted to type `to`, as bytes."""
    opts = _convert_options(to=to, **options)
    data = bytes(data)
    out = ctypes.c_void_p()
    size = ctypes.c_size_t()
    st = lib.xwdimage_convert_memory(data, len(data), ctypes.byref(opts), ctypes.byref(out),
                                     ctypes.byref(size))
    if st != OK:
        raise XwdError(st, _text(lib.xwdimage_message(None, st)))
    try:
        return ctypes.string_at(out, size.value)
    finally:
        lib.xwdimage_free(out)
