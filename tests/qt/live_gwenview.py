"""Live check: KDE's image viewer gwenview (Qt 5) shows an XWD file through the Qt 5 plugin.

The picture of distinctive colours of the eog check (tests/live/viewer_screen.py), written as XWD
by netpbm's pnmtoxwd, is opened in gwenview on a private Xvfb screen; a dump of that screen
(xwd -root, decoded by ImageMagick) must hold the picture's pixels exactly. Needs QT_PLUGIN_PATH
naming the folder above the build's Qt 5 imageformats folder.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "live"))
from viewer_screen import start_xvfb, stop, verdict, wait_for_picture, write_picture_xwd  # noqa: E402


def main():
    plugins = os.environ.get("QT_PLUGIN_PATH", "")
    if not os.path.isfile(os.path.join(plugins, "imageformats", "libqxwd.so")):
        print("QT_PLUGIN_PATH=%r holds no imageformats/libqxwd.so" % plugins)
        return 1
    with tempfile.TemporaryDirectory() as work:
        os.chmod(work, 0o700)
        # In a folder of its own: gwenview shows the folder's other pictures too.
        folder = os.path.join(work, "pictures")
        os.mkdir(folder)
        xwd_file = os.path.join(folder, "picture.xwd")
        write_picture_xwd(work, xwd_file)
        server, display = start_xvfb(work)
        viewer = None
        log_path = os.path.join(work, "gwenview.log")
        try:
            # No session bus and a private home: gwenview starts no desktop services and reads
            # no one's settings.
            env = dict(os.environ, DISPLAY=display, HOME=work, XDG_RUNTIME_DIR=work,
                       DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(work, "no-bus"),
                       XDG_CONFIG_HOME=os.path.join(work, "config"),
                       XDG_DATA_HOME=os.path.join(work, "data"),
                       XDG_CACHE_HOME=os.path.join(work, "cache"), QT_QPA_PLATFORM="xcb",
                       KDE_FULL_SESSION="", QT_ACCESSIBILITY="0")
            viewer = subprocess.Popen(["gwenview", xwd_file], env=env, stdout=subprocess.DEVNULL,
                                      stderr=open(log_path, "w"))
            found = wait_for_picture(viewer, display, work)
            return verdict(found, viewer, "gwenview", log_path)
        finally:
            stop(viewer, server)


if __name__ == "__main__":
    sys.exit(main())
