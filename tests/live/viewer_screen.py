"""Shared by the live viewer checks (eog, gwenview): a picture of distinctive colours, a
private Xvfb screen, and the search for the picture's exact pixels in dumps of that screen
(xwd -root, decoded by ImageMagick, a peer)."""
import os
import subprocess
import time

WIDTH, HEIGHT = 96, 64
COLOURS = [(17, 201, 93), (230, 41, 160), (12, 34, 250), (250, 190, 7), (99, 0, 47),
           (140, 255, 222), (61, 61, 200), (201, 120, 33)]


def picture():
    rows = bytearray()
    for y in range(HEIGHT):
        for x in range(WIDTH):
            rows += bytes(COLOURS[(x // 12 + 3 * (y // 16)) % len(COLOURS)])
    return bytes(rows)


def write_picture_xwd(work, path):
    """The picture as an XWD file written by netpbm's pnmtoxwd."""
    ppm = os.path.join(work, "picture.ppm")
    with open(ppm, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (WIDTH, HEIGHT) + picture())
    with open(path, "wb") as out:
        subprocess.run(["pnmtoxwd", ppm], stdout=out, stderr=subprocess.DEVNULL, check=True)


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


def screen_rgb(display, work):
    """The screen as (width, height, RGB bytes), through xwd -root and ImageMagick, or None."""
    shot = os.path.join(work, "screen.xwd")
    shot_ppm = os.path.join(work, "screen.ppm")
    with open(shot, "wb") as out:
        if subprocess.run(["xwd", "-root", "-silent", "-display", display],
                          stdout=out).returncode != 0:
            return None
    subprocess.run(["/usr/bin/convert", shot, "-depth", "8", "ppm:" + shot_ppm], check=True)
    with open(shot_ppm, "rb") as f:
        data = f.read()
    # P6, width, height, maxval, with comments (ImageMagick names the source) between them.
    fields, pos = [], 0
    while len(fields) < 4 and pos < len(data):
        if data[pos:pos + 1].isspace():
            pos += 1
        elif data[pos:pos + 1] == b"#":
            pos = data.find(b"\n", pos) % (len(data) + 1) + 1
        else:
            end = pos
            while end < len(data) and not data[end:end + 1].isspace():
                end += 1
            fields.append(data[pos:end])
            pos = end
    if fields[:1] != [b"P6"] or fields[3:] != [b"255"]:
        raise ValueError("ImageMagick wrote no 8-bit P6 of the screen")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos + 1:pos + 1 + width * height * 3]
    return width, height, pixels


def wait_for_picture(viewer, display, work, seconds=60):
    """Dumps the screen until the picture shows or `viewer` exits or time runs out: where it
    stands, or None."""
    pic = picture()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        time.sleep(0.5)
        if viewer.poll() is not None:
            return None
        screen = screen_rgb(display, work)
        if screen is not None:
            found = find(screen[2], screen[0], screen[1], pic)
            if found is not None:
                return found
    return None


def verdict(found, viewer, name, log_path):
    """The exit status of a viewer check: 0 when the picture was found on the screen, else 1
    with the viewer's log."""
    if found is None:
        with open(log_path) as log:
            print(f"{name} said:\n" + log.read())
        print("FAIL: the picture did not appear on the screen"
              + (f" ({name} exited)" if viewer.poll() is not None else ""))
        return 1
    print(f"the {WIDTH}x{HEIGHT} picture is on the screen at {found}")
    return 0


def stop(viewer, server):
    """Ends the viewer (if it was started and still runs) and the X server."""
    if viewer is not None and viewer.poll() is None:
        viewer.terminate()
        try:
            viewer.wait(10)
        except subprocess.TimeoutExpired:
            viewer.kill()
    server.terminate()
    server.wait(10)
