"""Live check: a GTK image viewer (eog) shows an XWD file through the loader.

A picture of distinctive colours, made here and written as XWD by netpbm's pnmtoxwd, is opened
in eog on a private Xvfb screen; a dump of that screen (xwd -root, decoded by ImageMagick) must
hold the picture's pixels exactly. Needs GDK_PIXBUF_MODULE_FILE naming a cache with the loader.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "live"))
from viewer_screen import start_xvfb, stop, verdict, wait_for_picture, write_picture_xwd  # noqa: E402


def main():
    if not os.environ.get("GDK_PIXBUF_MODULE_FILE"):
        print("GDK_PIXBUF_MODULE_FILE is not set")
        return 1
    with tempfile.TemporaryDirectory() as work:
        xwd_file = os.path.join(work, "picture.xwd")
        write_picture_xwd(work, xwd_file)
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
            found = wait_for_picture(viewer, display, work)
            return verdict(found, viewer, "eog", os.path.join(work, "eog.log"))
        finally:
            stop(viewer, server)


if __name__ == "__main__":
    sys.exit(main())
