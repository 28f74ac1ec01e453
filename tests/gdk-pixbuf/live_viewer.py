"""Live check: a GTK image viewer (eog) shows an XWD file through the loader.

A picture of distinctive colours, made here and written as XWD by netpbm's pnmtoxwd, is opened
in eog on a private Xvfb screen; a dump of that screen (xwd -root, decoded by ImageMagick) must
hold the picture's pixels exactly. Needs GDK_PIXBUF_MODULE_FILE naming a cache with the loader.
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_gdkpixbuf import read_pnm  # noqa: E402

WIDTH, HEIGHT = 96, 64
COLOURS = [(17, 201, 93), (230, 41, 160), (12, 34, 250), (250, 190, 7), (99, 0, 47),
           (140, 255, 222), (61, 61, 200), (201, 120, 33)]


def picture():
    rows = bytearray()
    for y in range(HEIGHT):
        for x in range(WIDTH):
            rows += bytes(COLOURS[(x // 12 + 3 * (y // 16)) % len(COLOURS)])
    return bytes(rows)


def find(screen, sw, sh, pic):
    """Where the picture stands in the screen (left, top), or None."""
    row = WIDTH * 3
    first = pic[:row]
    for y in range(sh - HEIGHT + 1):
        line = screen[y * sw * 3:(y + 1) * sw * 3]
        at = line.find(first)
        while at >= 0:
            if at % 3 == 0:
                x = at // 3
                if all(screen[(y + r) * sw * 3 + x * 3:(y + r) * sw * 3 + x * 3 + row] ==
                       pic[r * row:(r + 1) * row] for r in range(HEIGHT)):
                    return x, y
            at = line.find(first, at + 1)
    return None


def start_xvfb(work):
    read_fd, write_fd = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "640x480x24",
                               "-nolisten", "tcp"], pass_fds=(write_fd,),
                              stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "xvfb.log"), "w"))
    os.close(write_fd)
    number = b""
    with os.fdopen(read_fd, "rb") as r:
        while not number.endswith(b"\n"):
            chunk = r.read(1)
            if not chunk:
                break
            number += chunk
    if not number.strip():
        server.kill()
        raise RuntimeError("Xvfb did not report a display")
    return server, ":" + number.decode().strip()


def main():
    if not os.environ.get("GDK_PIXBUF_MODULE_FILE"):
        print("GDK_PIXBUF_MODULE_FILE is not set")
        return 1
    pic = picture()
    with tempfile.TemporaryDirectory() as work:
        ppm = os.path.join(work, "picture.ppm")
        with open(ppm, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (WIDTH, HEIGHT) + pic)
        xwd_file = os.path.join(work, "picture.xwd")
        with open(xwd_file, "wb") as out:
            subprocess.run(["pnmtoxwd", ppm], stdout=out, stderr=subprocess.DEVNULL, check=True)
        server, display = start_xvfb(work)
        viewer = None
        try:
            # No session bus: eog runs as a plain non-unique application and activates no
            # desktop services.
            env = dict(os.environ, DISPLAY=display, HOME=work, XDG_RUNTIME_DIR=work,
                       DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(work, "no-bus"),
                       GTK_USE_PORTAL="0",
                       XDG_CONFIG_HOME=os.path.join(work, "config"),
                       XDG_CACHE_HOME=os.path.join(work, "cache"), GSETTINGS_BACKEND="memory",
                       NO_AT_BRIDGE="1", GDK_BACKEND="x11")
            os.chmod(work, 0o700)
            viewer = subprocess.Popen(["eog", "--new-instance",
                                       "--disable-gallery", xwd_file], env=env,
                                      stdout=subprocess.DEVNULL,
                                      stderr=open(os.path.join(work, "eog.log"), "w"))
            shot = os.path.join(work, "screen.xwd")
            shot_ppm = os.path.join(work, "screen.ppm")
            found = None
            deadline = time.monotonic() + 60
            while found is None and time.monotonic() < deadline:
                time.sleep(0.5)
                if viewer.poll() is not None:
                    break
                with open(shot, "wb") as out:
                    if subprocess.run(["xwd", "-root", "-silent", "-display", display],
                                      stdout=out).returncode != 0:
                        continue
                subprocess.run(["/usr/bin/convert", shot, "-depth", "8", "ppm:" + shot_ppm],
                               check=True)
                sw, sh, screen = read_pnm(shot_ppm)
                found = find(screen, sw, sh, pic)
            if found is None:
                with open(os.path.join(work, "eog.log")) as log:
                    print("eog said:\n" + log.read())
                print("FAIL: the picture did not appear on the screen"
                      + (" (eog exited)" if viewer.poll() is not None else ""))
                return 1
            print(f"the {WIDTH}x{HEIGHT} picture is on the screen at {found}")
            return 0
        finally:
            if viewer is not None and viewer.poll() is None:
                viewer.terminate()
                try:
                    viewer.wait(10)
                except subprocess.TimeoutExpired:
                    viewer.kill()
            server.terminate()
            server.wait(10)


if __name__ == "__main__":
    sys.exit(main())
