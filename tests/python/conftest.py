"""Shared pieces of the Pillow plugin's tests: the corpus table and a Netpbm reader."""
import os

import pytest


def pytest_configure(config):
    # A run meant for a second Pillow must get that one, not the system's.
    want = os.environ.get("XWD_PILLOW_VERSION")
    if want:
        import PIL

        if PIL.__version__ != want or not PIL.__file__.startswith(os.environ["XWD_PILLOW_PATH"]):
            pytest.exit("Pillow %s from %s was imported, not %s from %s" % (
                PIL.__version__, PIL.__file__, want, os.environ["XWD_PILLOW_PATH"]), returncode=1)


def corpus_dir():
    d = os.environ.get("XWD_CORPUS_DIR")
    if not d or not os.path.isfile(os.path.join(d, "EXPECTED.tsv")):
        pytest.fail("XWD_CORPUS_DIR does not name the corpus (EXPECTED.tsv): %r" % d)
    return d


def corpus_entries():
    d = os.environ.get("XWD_CORPUS_DIR", "")
    path = os.path.join(d, "EXPECTED.tsv")
    if not os.path.isfile(path):
        # Collected before any test runs: one failing entry says why.
        return [("MISSING-CORPUS", "-", 0, 1)]
    rows = []
    with open(path) as f:
        next(f)
        for line in f:
            cols = line.rstrip("\n").split("\t")
            if len(cols) >= 5:
                rows.append((cols[0], cols[1], int(cols[2]), int(cols[4])))
    return rows


def _tokens(data):
    pos = 0
    while True:
        while pos < len(data) and (data[pos:pos + 1].isspace() or data[pos:pos + 1] == b"#"):
            if data[pos:pos + 1] == b"#":
                while pos < len(data) and data[pos:pos + 1] != b"\n":
                    pos += 1
            else:
                pos += 1
        start = pos
        while pos < len(data) and not data[pos:pos + 1].isspace():
            pos += 1
        yield data[start:pos], pos


def read_netpbm(path):
    """(width, height, RGB bytes) of a P5, P6 or P7 file, samples scaled to 8 bits with
    round(v * 255 / maxval)."""
    with open(path, "rb") as f:
        data = f.read()
    tokens = _tokens(data)
    magic, _ = next(tokens)
    fields = {}
    if magic in (b"P5", b"P6"):
        for key in ("WIDTH", "HEIGHT", "MAXVAL"):
            tok, end = next(tokens)
            fields[key] = int(tok)
        fields["DEPTH"] = 3 if magic == b"P6" else 1
    elif magic == b"P7":
        while True:
            tok, end = next(tokens)
            if tok == b"ENDHDR":
                break
            value, end = next(tokens)
            fields[tok.decode()] = value if tok == b"TUPLTYPE" else int(value)
    else:
        raise ValueError("%s: not Netpbm" % path)
    w, h, depth, maxval = fields["WIDTH"], fields["HEIGHT"], fields["DEPTH"], fields["MAXVAL"]
    body = data[end + 1:]
    size = 2 if maxval > 255 else 1
    n = w * h * depth
    if size == 2:
        samples = [body[2 * i] << 8 | body[2 * i + 1] for i in range(n)]
    else:
        samples = body[:n]
    scaled = bytes((v * 255 + maxval // 2) // maxval for v in samples)
    if depth == 1:
        scaled = bytes(v for v in scaled for _ in range(3))
    return w, h, scaled


def largest_difference(a, b):
    if len(a) != len(b):
        return None
    return max((abs(x - y) for x, y in zip(a, b)), default=0)
