"""pip installs the package offline, and the installed copy registers the format."""
import os
import shutil
import subprocess
import sys

from conftest import corpus_dir

PACKAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "consumers", "python")


def test_pip_install_without_network(tmp_path):
    # From a copy: pip builds in the folder it is given, which must not be the source tree.
    package = tmp_path / "package"
    shutil.copytree(PACKAGE, package, ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    target = tmp_path / "site"
    env = dict(os.environ, PIP_NO_CACHE_DIR="1", PIP_DISABLE_PIP_VERSION_CHECK="1")
    env.pop("PYTHONPATH", None)
    subprocess.run(
        # --target resolves dependencies inside the target alone, where no Pillow is: the
        # bound is checked in the metadata instead.
        [sys.executable, "-m", "pip", "install", "--no-index", "--no-build-isolation", "--quiet",
         "--no-deps", "--target", str(target), str(package)],
        check=True, env=env, cwd=str(tmp_path))
    assert (target / "xwdimage" / "__init__.py").is_file()
    metadata = [p for p in target.glob("xwdimage-*.dist-info/METADATA")]
    assert len(metadata) == 1, metadata
    # "Pillow>=9.4" or, from older setuptools, "Pillow (>=9.4)".
    requires = [line.split(":", 1)[1].translate({ord(c): None for c in " ()"})
                for line in metadata[0].read_text().splitlines() if line.startswith("Requires-Dist:")]
    assert requires == ["Pillow>=9.4"]
    # The installed copy, not the source tree, is imported (with the Pillow under test).
    env["PYTHONPATH"] = os.pathsep.join(p for p in (str(target), os.environ.get("XWD_PILLOW_PATH")) if p)
    script = (
        "import xwdimage, sys; from PIL import Image\n"
        "assert xwdimage.__file__.startswith(sys.argv[2]), xwdimage.__file__\n"
        "im = Image.open(sys.argv[1]); im.load(); print(im.format, im.mode, im.size)\n")
    out = subprocess.run(
        [sys.executable, "-c", script, os.path.join(corpus_dir(), "xvfb/xvfb_d24_small.xwd"), str(target)],
        check=True, env=env, cwd=str(tmp_path), capture_output=True, text=True)
    assert out.stdout.strip() == "XWD RGB (37, 19)"
    # The batch command is installed as a script too.
    script = target / "bin" / "xwdimage-batch"
    assert script.is_file()
    out = subprocess.run([str(script), "--help"], check=True, env=env, cwd=str(tmp_path),
                         capture_output=True, text=True)
    assert out.stdout.startswith("usage: xwdimage batch")
