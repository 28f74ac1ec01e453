"""`python3 -m xwdimage batch` on a real Dask cluster: a scheduler and three worker processes
started with the dask-scheduler and dask-worker commands on 127.0.0.1 (ports chosen by the
system), stopped by their PIDs. The inputs are the corpus (every layout), pictures of some
size, and files refused for reasons chosen by hand; every output must equal, byte for byte,
what `xwdtool convert` writes for the same input, and the report must list exactly the refused
files with xwdtool's words for them."""
import json
import os
import shutil
import signal
import subprocess
import sys
import time

import pytest

from conftest import corpus_dir, corpus_entries

XWDTOOL = os.environ.get("XWDTOOL")
BATCH = [sys.executable, "-m", "xwdimage", "batch"]


def _need(path, what):
    if not path or not os.path.exists(path):
        pytest.fail("%s not found (%r): the batch tests need it" % (what, path))
    return path


def _run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=300, **kw)


# ---- inputs and what xwdtool makes of them ------------------------------------------------------

@pytest.fixture(scope="module")
def job(tmp_path_factory):
    """The input tree, the refused files with xwdtool's words, and xwdtool's outputs."""
    xwdtool = _need(XWDTOOL, "xwdtool (XWDTOOL)")
    root = tmp_path_factory.mktemp("batch")
    src = root / "in"
    refused = {}
    for file, _, _, status in corpus_entries():
        dst = src / "corpus" / file
        dst.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(os.path.join(corpus_dir(), file), dst)
        if status != 1:
            refused[str(dst)] = None
    # Refused for reasons of our choosing.
    shot = (src / "corpus" / "xvfb" / "xvfb_d24_small.xwd").read_bytes()
    bad = src / "bad"
    bad.mkdir()
    for name, data in {"empty.xwd": b"", "text.xwd": b"not a picture\n" * 20,
                       "cut.xwd": shot[: len(shot) // 2], "header_only.xwd": shot[:100]}.items():
        (bad / name).write_bytes(data)
        refused[str(bad / name)] = None
    # Pictures of some size, so that a job lasts long enough to lose a worker in it (hard
    # links of one plasma: one picture's room on disk).
    heavy = src / "heavy"
    heavy.mkdir()
    subprocess.run(["convert", "-size", "800x600", "-seed", "7", "plasma:fractal", "-depth", "8",
                    str(root / "plasma.ppm")], check=True)
    subprocess.run([xwdtool, "convert", "--bpp", "32", str(root / "plasma.ppm"), str(heavy / "p000.xwd")],
                   check=True)
    for i in range(1, 60):
        os.link(heavy / "p000.xwd", heavy / ("p%03d.xwd" % i))
    # Not taken from a folder: the pattern is *.xwd.
    (src / "bad" / "notes.txt").write_text("not an input\n")

    inputs = sorted(str(p) for p in src.rglob("*.xwd"))
    expected = root / "expected"
    # xwdtool's outputs, a folder at a time, and its words (-v: with the status) for each refused.
    by_folder = {}
    for path in inputs:
        if path not in refused:
            by_folder.setdefault(os.path.dirname(path), []).append(path)
    for folder, files in by_folder.items():
        out = expected / os.path.relpath(folder, src)
        out.mkdir(parents=True, exist_ok=True)
        r = _run([xwdtool, "convert", "-q", "--to", "png", "-o", str(out), "-j", "2"] + files)
        assert r.returncode == 0, r.stderr
    for path in refused:
        r = _run([xwdtool, "-v", "convert", path, str(root / "refused.png")])
        assert r.returncode == 1 and r.stderr.startswith("xwdtool: " + path + ": "), r.stderr
        refused[path] = r.stderr.strip()[len("xwdtool: "):]
    return {"root": root, "src": src, "inputs": inputs, "refused": refused, "expected": expected}


def outputs_of(out):
    return sorted(os.path.relpath(os.path.join(d, f), out) for d, _, fs in os.walk(out) for f in fs)


def check_outputs(job, out):
    """Every output equals xwdtool's, none is missing or extra, no temporary is left."""
    want = outputs_of(job["expected"])
    got = outputs_of(out)
    assert got == want, "extra: %s; missing: %s" % (sorted(set(got) - set(want))[:5], sorted(set(want) - set(got))[:5])
    for rel in want:
        assert (out / rel).read_bytes() == (job["expected"] / rel).read_bytes(), rel


def read_report(path):
    """The report's lines; a line still being written is left out."""
    with open(path) as f:
        return [json.loads(line) for line in f if line.endswith("\n")]


def by_status(report):
    out = {}
    for r in report:
        out.setdefault(r["status"], {})[r["input"]] = r
    return out


def check_refused(job, report):
    refused = by_status(report).get("refused", {})
    assert sorted(refused) == sorted(job["refused"])
    for path, r in refused.items():
        assert r["message"] == job["refused"][path]
        assert r["output"].endswith(".png")


# ---- the cluster -------------------------------------------------------------------------------

class Cluster:
    """dask-scheduler and dask-worker processes on 127.0.0.1, stopped by their PIDs."""

    def __init__(self, folder, workers):
        for tool in ("dask-scheduler", "dask-worker"):
            _need(shutil.which(tool), tool + " (python3-distributed)")
        self.folder = folder
        self.file = folder / "scheduler.json"
        self.scheduler = subprocess.Popen(
            ["dask-scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
             "--dashboard-address", "127.0.0.1:0",  # its HTTP server, not on 8787
             "--scheduler-file", str(self.file)],
            stdout=subprocess.DEVNULL, stderr=open(folder / "scheduler.log", "w"))
        self.workers = []
        deadline = time.monotonic() + 60
        while not self.file.exists() or not self.file.read_text().strip():
            assert self.scheduler.poll() is None, (folder / "scheduler.log").read_text()
            assert time.monotonic() < deadline, "the scheduler did not start"
            time.sleep(0.1)
        self.address = json.loads(self.file.read_text())["address"]
        assert self.address.startswith("tcp://127.0.0.1:") and not self.address.endswith(":8786")
        for i in range(workers):
            self.workers.append(subprocess.Popen(
                ["dask-worker", self.address, "--no-nanny", "--nthreads", "1", "--no-dashboard",
                 "--host", "127.0.0.1", "--name", "w%d" % i, "--local-directory", str(folder / ("w%d" % i))],
                stdout=subprocess.DEVNULL, stderr=open(folder / ("w%d.log" % i), "w")))
        self.wait_for(workers)

    def wait_for(self, n):
        from distributed import Client

        with Client(self.address, timeout=60) as client:
            client.wait_for_workers(n, timeout=120)

    def stop(self):
        # The workers first: one whose scheduler went first may wait for it to come back.
        for group in (self.workers, [self.scheduler]):
            for p in group:
                if p.poll() is None:
                    p.send_signal(signal.SIGTERM)
            for p in group:
                try:
                    p.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    c = Cluster(tmp_path_factory.mktemp("cluster"), 3)
    yield c
    c.stop()


def batch(job, out, *extra, report=None):
    report = report or (out.parent / (out.name + ".jsonl"))
    r = _run(BATCH + [str(job["src"]), "-o", str(out), "--to", "png", "--report", str(report)] + list(extra))
    return r, read_report(report) if report.exists() else []


def temporaries(out):
    return [f for f in outputs_of(out) if ".tmp-" in f]


# ---- the tests ---------------------------------------------------------------------------------

def test_a_cluster_converts_as_xwdtool_does_and_resumes(job, cluster, tmp_path):
    out = tmp_path / "out"
    r, report = batch(job, out, "--scheduler", cluster.address)
    assert r.returncode == 1, r.stderr  # some refused
    check_outputs(job, out)
    check_refused(job, report)
    statuses = by_status(report)
    assert sorted(statuses) == ["converted", "refused"]
    assert len(report) == len(job["inputs"])
    assert "%d files: %d converted, 0 skipped, %d refused, 0 failed" % (
        len(job["inputs"]), len(job["inputs"]) - len(job["refused"]), len(job["refused"])) in r.stderr
    for rec in report:
        assert rec["seconds"] >= 0 and set(rec) == {"input", "output", "status", "message", "seconds"}

    # A second run converts nothing (the refused are tried again: they have no output).
    times = {f: (out / f).stat().st_mtime_ns for f in outputs_of(out)}
    r, report = batch(job, out, "--scheduler", cluster.address)
    assert r.returncode == 1, r.stderr
    statuses = by_status(report)
    assert "converted" not in statuses
    assert len(statuses["skipped"]) == len(job["inputs"]) - len(job["refused"])
    check_refused(job, report)
    assert times == {f: (out / f).stat().st_mtime_ns for f in outputs_of(out)}

    # After deleting some outputs, a run converts exactly those.
    gone = sorted(times)[::37]
    for f in gone:
        (out / f).unlink()
    r, report = batch(job, out, "--scheduler", cluster.address)
    assert r.returncode == 1, r.stderr
    converted = sorted(os.path.relpath(rec["output"], out) for rec in by_status(report)["converted"].values())
    assert converted == gone
    check_outputs(job, out)

    # --force converts everything again.
    r, report = batch(job, out, "--scheduler", cluster.address, "--force")
    assert len(by_status(report)["converted"]) == len(job["inputs"]) - len(job["refused"])
    check_outputs(job, out)


def test_a_worker_killed_in_the_middle_of_a_job(job, cluster, tmp_path):
    out = tmp_path / "out"
    report = tmp_path / "report.jsonl"
    # Small tasks, so that the killed worker holds some and more are queued for it.
    p = subprocess.Popen(BATCH + [str(job["src"]), "-o", str(out), "--to", "png", "--report", str(report),
                                  "--scheduler", cluster.address, "--task-files", "3"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    total = len(job["inputs"])
    heavy = out / "heavy"
    deadline = time.monotonic() + 120
    # Kill when some of the large pictures are done and most are not.
    while not (heavy.is_dir() and len([f for f in os.listdir(heavy) if f.endswith(".png")]) >= 6):
        assert p.poll() is None, "the job ended before a worker could be killed: " + p.stderr.read()
        assert time.monotonic() < deadline
        time.sleep(0.01)
    victim = cluster.workers[0]
    victim.send_signal(signal.SIGKILL)
    done_at_kill = len(read_report(report))
    assert done_at_kill < total
    _, err = p.communicate(timeout=300)
    assert victim.wait(timeout=30) == -signal.SIGKILL
    assert p.returncode == 1, err
    assert temporaries(out) == []
    check_outputs(job, out)
    report = read_report(report)
    assert sorted(r["input"] for r in report) == sorted(job["inputs"])
    check_refused(job, report)


def test_the_local_cluster_runs_the_same_job_with_nothing_started(job, tmp_path):
    out = tmp_path / "out"
    r, report = batch(job, out, "--workers", "2")
    assert r.returncode == 1, r.stderr
    check_outputs(job, out)
    check_refused(job, report)


def test_ctrl_c_then_a_second_run_finishes_the_rest(job, tmp_path):
    out = tmp_path / "out"
    # In a process group of its own, which gets the SIGINT as a terminal's Ctrl-C would: the
    # client and the local cluster's worker processes alike.
    p = subprocess.Popen(BATCH + [str(job["src"]), "-o", str(out), "--to", "png", "--workers", "2",
                                  "--task-files", "2", "-q"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                         start_new_session=True)
    deadline = time.monotonic() + 120
    while not ((out / "heavy").is_dir() and len(os.listdir(out / "heavy")) >= 4):
        assert p.poll() is None, p.stderr.read()
        assert time.monotonic() < deadline
        time.sleep(0.01)
    os.killpg(p.pid, signal.SIGINT)
    _, err = p.communicate(timeout=120)
    assert p.returncode == 130, err
    assert "interrupted" in err and "Traceback" not in err, err
    assert temporaries(out) == []
    # What was written is whole: each output equals xwdtool's.
    partial = outputs_of(out)
    assert len(partial) < len(outputs_of(job["expected"]))
    for rel in partial:
        assert (out / rel).read_bytes() == (job["expected"] / rel).read_bytes(), rel
    r, report = batch(job, out, "--workers", "2")
    assert r.returncode == 1, r.stderr
    check_outputs(job, out)
    assert len(by_status(report).get("skipped", {})) == len(partial)


def test_layouts_of_folders_files_and_lists(job, tmp_path):
    src = job["src"]
    listing = tmp_path / "list.txt"
    listing.write_text("%s\n\n%s\n" % (src / "corpus" / "xvfb" / "xvfb_d24_small.xwd", src / "heavy" / "p001.xwd"))
    out = tmp_path / "out"
    r = _run(BATCH + ["@" + str(listing), str(src / "corpus" / "x10"), str(src / "bad" / "cut.xwd"), "-o", str(out),
                      "--to", "ppm", "--workers", "1", "-q"])
    assert r.returncode == 1, r.stderr  # cut.xwd
    # A list's files keep their layout under the folder they share; a folder's, under it.
    want = sorted(["corpus/xvfb/xvfb_d24_small.ppm", "heavy/p001.ppm"] +
                  [os.path.splitext(os.path.relpath(str(p), src / "corpus" / "x10"))[0] + ".ppm"
                   for p in (src / "corpus" / "x10").rglob("*.xwd")])
    assert outputs_of(out) == want
    assert "refused: %s" % job["refused"][str(src / "bad" / "cut.xwd")] in r.stderr


def test_jobs_that_cannot_run_exit_2(job, tmp_path):
    import socket

    with socket.socket() as s:  # a port where nothing listens
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    r, _ = batch(job, tmp_path / "out", "--scheduler", "tcp://127.0.0.1:%d" % port, "--timeout", "2")
    assert r.returncode == 2 and "cannot reach the scheduler" in r.stderr, r.stderr
    (tmp_path / "file").write_text("")
    r, _ = batch(job, tmp_path / "file" / "out", report=tmp_path / "r.jsonl")
    assert r.returncode == 2 and "output folder is not writable" in r.stderr, r.stderr
    r = _run(BATCH + [str(job["src"]), "-o", str(tmp_path / "o"), "--to", "gif"])
    assert r.returncode == 2 and "invalid choice" in r.stderr
    r = _run(BATCH + [str(job["src"]), "-o", str(tmp_path / "o"), "--to", "png", "--bpp", "8"])
    assert r.returncode == 2 and "XWD output only" in r.stderr


def test_without_dask_the_plugin_imports_and_the_batch_says_what_it_needs(job, tmp_path):
    # Dask made unimportable in the process, as where python3-distributed is not installed.
    block = "import sys; sys.modules['distributed'] = sys.modules['dask'] = None\n"
    r = _run([sys.executable, "-c", block + "import xwdimage; from PIL import Image\n"
              "print(Image.open(sys.argv[1]).size)", os.path.join(corpus_dir(), "xvfb/xvfb_d24_small.xwd")])
    assert r.returncode == 0 and r.stdout.strip() == "(37, 19)", r.stderr
    r = _run([sys.executable, "-c", block + "from xwdimage.batch import main; sys.exit(main(sys.argv[1:]))",
              str(job["src"]), "-o", str(tmp_path / "out"), "--to", "png"])
    assert r.returncode == 2, r.stderr
    assert "needs Dask's distributed scheduler (Debian: python3-distributed)" in r.stderr, r.stderr
    assert "Traceback" not in r.stderr, r.stderr


def test_folders_give_the_names_that_match_the_pattern_regardless_of_case(tmp_path):
    from xwdimage.batch import collect

    names = ["shot.xwd", "SHOT2.XWD", "Mixed.Xwd", "notes.txt", "shot.xwd.txt", "xwd", "sub/deep.XWD",
             "sub/IMG.PNG", "sub/a.png"]
    for name in names:
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_bytes(b"")
    # (pattern, the names taken), by hand.
    table = [
        ("*.xwd", ["Mixed.Xwd", "SHOT2.XWD", "shot.xwd", "sub/deep.XWD"]),
        ("*.XWD", ["Mixed.Xwd", "SHOT2.XWD", "shot.xwd", "sub/deep.XWD"]),
        ("shot*", ["SHOT2.XWD", "shot.xwd", "shot.xwd.txt"]),
        ("*.png", ["sub/IMG.PNG", "sub/a.png"]),
        ("[a-m]*", ["Mixed.Xwd", "sub/IMG.PNG", "sub/a.png", "sub/deep.XWD"]),
    ]
    for pattern, want in table:
        got = sorted(os.path.relpath(src, tmp_path) for src, _ in collect([str(tmp_path)], pattern))
        assert got == sorted(want), pattern
    # The output keeps the input's name, case and all, less its extension.
    assert ("%s/SHOT2.XWD" % tmp_path, "SHOT2") in collect([str(tmp_path)], "*.xwd")


def test_grouping_many_small_files_or_one_large_one():
    from xwdimage.batch import group

    MiB = 1 << 20
    # Hand-made: 64 MiB a task at most, a file of 64 MiB or more alone, 1,000 files at most.
    items = [("s%d" % i, "o%d" % i, 4 * MiB) for i in range(40)] + [("big", "obig", 100 * MiB)] + \
            [("t%d" % i, "ot%d" % i, 1000) for i in range(2500)]
    tasks = group(items, threads=1)
    sizes = [len(t) for t in tasks]
    assert sizes[:3] == [16, 16, 8]          # 40 screenshots of 4 MiB: 16, 16, then 8 before the big one
    assert tasks[3] == [("big", "obig")]     # alone
    assert sizes[4:] == [1000, 1000, 500]    # small files, 1,000 to a task
    assert [p for t in tasks for p in t] == [(s, d) for s, d, _ in items]  # every file once, in order
    # Few files on many threads: groups shrink to 4 tasks a thread while files allow; the last
    # task of each thread is cut in four (here: in as many as it has files).
    tasks = group([("s%d" % i, "o%d" % i, 4 * MiB) for i in range(64)], threads=8)
    assert [len(t) for t in tasks] == [2] * 24 + [1] * 16
    # 2,000 screenshots of 4.1 MB on 8 threads: 16 a task, the last 8 tasks in four of 4.
    items = [("s%d" % i, "o%d" % i, 4100000) for i in range(2000)]
    tasks = group(items, threads=8)
    assert [len(t) for t in tasks] == [16] * 117 + [4] * 32
    assert [p for t in tasks for p in t] == [(s, d) for s, d, _ in items]
    # A file alone stays alone; a last task of 3 files becomes 3 of one.
    tasks = group([("big", "obig", 100 * MiB), ("a", "oa", 1), ("b", "ob", 1), ("c", "oc", 1)], threads=2,
                  task_bytes=64 * MiB)
    assert tasks == [[("big", "obig")], [("a", "oa")], [("b", "ob")], [("c", "oc")]]
