"""python3 -m xwdimage batch: many files converted on a Dask cluster, each by
xwdimage.convert (libxwdimage's xwdimage_convert_file, the conversion of xwdtool convert).

Dask only hands out the work: the client lists the inputs, leaves out the outputs that are
complete and newer than their inputs, groups the rest into tasks and collects one report line a
file. Every output is written to a temporary in its folder and renamed over the output when
complete (by the library), so an output is whole or absent; a task whose worker died is run
again from scratch elsewhere; temporaries that a killed worker left are removed at the end of
the job (and at the start of the next).
"""
import argparse
import fnmatch
import json
import os
import re
import signal
import sys
import tempfile
import time

from . import _capi

PROG = "xwdimage batch"

# Tasks: files are grouped in input order until a group holds TASK_BYTES of input or
# TASK_FILES files; a file of TASK_BYTES or more is a task of its own. Groups are made smaller
# when that gives fewer than TASKS_PER_THREAD tasks for each worker thread, so that every
# thread has work to the end and a worker that dies takes little work with it. The figures
# come from measurement (docs/scale.md): a task costs the scheduler and the client 1.5 to 3 ms,
# a 1280x800 screenshot (4 MB) 10 to 20 ms of one thread, so 64 MiB (16 such files, a few
# tenths of a second) keeps the overhead near 1 %; files of a few kilobytes are 1,000 to a task.
TASK_BYTES = 64 << 20
TASK_FILES = 1000
TASKS_PER_THREAD = 4
# The job's last tasks are smaller: the last task of each thread is cut in TAIL_PIECES, so that
# at the end, where threads that are done wait for the others' last tasks, they wait for a
# quarter of a task (Dask runs independent tasks in the order they were submitted).
TAIL_PIECES = 4

# The library's temporary beside an output: ".NAME.tmp-XXXXXX" (ReplaceFile, host/files.h).
TEMPORARY = re.compile(r"^\.(?P<name>.+)\.tmp-[A-Za-z0-9]{6}$")


class JobFailed(Exception):
    """The job cannot run: exit status 2."""


# ---- on the workers -------------------------------------------------------------------------

def convert_group(items, options):
    """Converts each (input, output) of a task; one report record a file. Runs on a worker,
    one picture at a time."""
    records = []
    for src, dst in items:
        start = time.perf_counter()
        status, message = "converted", ""
        try:
            folder = os.path.dirname(dst)
            if folder:
                try:
                    os.makedirs(folder, exist_ok=True)
                except OSError as e:
                    raise _capi.XwdError(_capi.E_OPEN, "%s: cannot create folder: %s" % (folder, e.strerror))
            _capi.convert(src, dst, **options)
        except _capi.XwdError as e:
            # A module that cannot be loaded is the worker's fault, not the file's.
            status = "failed" if e.status == _capi.E_MODULE else "refused"
            message = str(e)
        records.append((src, dst, status, message, round(time.perf_counter() - start, 6)))
    return records


# ---- the plan -------------------------------------------------------------------------------

def _strip_extension(name):
    dot = name.rfind(".")
    return name[:dot] if dot > 0 else name


def _read_list(source):
    path = source[1:]
    try:
        if path == "-":
            lines = sys.stdin.read().splitlines()
        else:
            with open(path, encoding="utf-8", errors="surrogateescape") as f:
                lines = f.read().splitlines()
    except OSError as e:
        raise JobFailed("%s: cannot read the list of files: %s" % (path, e.strerror))
    return [line for line in lines if line.strip()]


def name_matches(name, pattern):
    """Whether a file name matches a --pattern: shell wildcards, regardless of case (collections
    from other systems name their dumps SHOT.XWD as often as shot.xwd)."""
    return fnmatch.fnmatchcase(name.casefold(), pattern.casefold())


def collect(sources, pattern):
    """(input, relative output name without extension) for every input: files in folders
    (recursively, names matching `pattern` regardless of case) relative to their folder; files
    named alone or in a list (@FILE, one path a line) relative to the deepest folder they all
    share."""
    found, loose = [], []
    for source in sources:
        if source.startswith("@"):
            loose.extend(_read_list(source))
        elif os.path.isdir(source):
            for folder, dirs, files in os.walk(source):
                dirs.sort()
                for name in sorted(files):
                    if name_matches(name, pattern):
                        path = os.path.join(folder, name)
                        found.append((path, _strip_extension(os.path.relpath(path, source))))
        else:
            loose.append(source)
    if loose:
        common = os.path.commonpath([os.path.dirname(os.path.abspath(p)) for p in loose])
        for path in loose:
            found.append((path, _strip_extension(os.path.relpath(os.path.abspath(path), common))))
    return found


class OutputFolders:
    """What the output folders hold, each listed once: the complete outputs and the library's
    temporaries of the outputs planned."""

    def __init__(self):
        self._entries = {}

    def entries(self, folder):
        if folder not in self._entries:
            try:
                with os.scandir(folder) as it:
                    self._entries[folder] = {e.name: e for e in it}
            except OSError:
                self._entries[folder] = {}
        return self._entries[folder]

    def complete_and_newer(self, output, input_mtime_ns):
        entry = self.entries(os.path.dirname(output) or ".").get(os.path.basename(output))
        if entry is None or input_mtime_ns is None:
            return False
        try:
            st = entry.stat()
        except OSError:
            return False
        return entry.is_file() and st.st_size > 0 and st.st_mtime_ns >= input_mtime_ns


def remove_temporaries(outputs):
    """Removes the library's temporaries of `outputs` from their folders; their number."""
    planned = {}
    for output in outputs:
        planned.setdefault(os.path.dirname(output) or ".", set()).add(os.path.basename(output))
    removed = 0
    for folder, names in planned.items():
        try:
            listing = os.listdir(folder)
        except OSError:
            continue
        for name in listing:
            m = TEMPORARY.match(name)
            if m and m.group("name") in names:
                try:
                    os.unlink(os.path.join(folder, name))
                    removed += 1
                except FileNotFoundError:
                    pass
    return removed


def group(items, threads, task_bytes=None, task_files=None):
    """Tasks of (input, output) pairs from (input, output, size) items (see TASK_BYTES)."""
    total = sum(size for _, _, size in items)
    if task_bytes is None:
        task_bytes = max(1, min(TASK_BYTES, total // max(1, threads * TASKS_PER_THREAD)))
    task_files = task_files or TASK_FILES
    groups, current, held = [], [], 0
    for src, dst, size in items:
        if current and (held + size > task_bytes or len(current) >= task_files):
            groups.append(current)
            current, held = [], 0
        current.append((src, dst))
        held += size
    if current:
        groups.append(current)
    if threads > 1:
        tail = groups[-threads:]
        del groups[-threads:]
        for g in tail:
            pieces = min(TAIL_PIECES, len(g))
            groups.extend(g[len(g) * i // pieces:len(g) * (i + 1) // pieces] for i in range(pieces))
    return groups


# ---- reporting ------------------------------------------------------------------------------

class Report:
    """The report's JSON lines, the counts and the progress line."""

    STATUSES = ("converted", "skipped", "refused", "failed")

    def __init__(self, path, total, progress):
        self.counts = dict.fromkeys(self.STATUSES, 0)
        self.bytes_in = 0
        self.total = total
        self.done = 0
        self.start = time.monotonic()
        self._rate_from = (self.start, 0)  # the progress line's rate counts from here
        self._last_draw = 0.0
        self._drawn = False
        self._progress = progress
        self._to_stdout = path == "-"
        self._file = sys.stdout if self._to_stdout else (open(path, "w", encoding="utf-8") if path else None)

    def add(self, src, dst, status, message, seconds, size=0):
        self.counts[status] += 1
        self.done += 1
        if status == "converted":
            self.bytes_in += size
        if self._file:
            self._file.write(json.dumps({"input": src, "output": dst, "status": status,
                                         "message": message, "seconds": seconds}) + "\n")
            self._file.flush()
        elif status in ("refused", "failed"):
            self.line("%s: %s: %s" % (PROG, status, message))
        self.draw()

    def started(self):
        """The tasks are submitted: the rate counts from now, not from the cluster's start."""
        self._rate_from = (time.monotonic(), self.done)

    def line(self, text):
        self.clear()
        print(text, file=sys.stderr, flush=True)

    def draw(self, force=False):
        now = time.monotonic()
        if not self._progress or (not force and now - self._last_draw < 0.2):
            return
        self._last_draw = now
        since, done_then = self._rate_from
        rate = (self.done - done_then) / max(now - since, 1e-9)
        left = (self.total - self.done) / rate if rate > 0 else 0
        text = "%s: %d/%d files, %.0f files/s, ETA %s, %d refused" % (
            PROG, self.done, self.total, rate, _duration(left), self.counts["refused"])
        sys.stderr.write("\r" + text + "\033[K")
        sys.stderr.flush()
        self._drawn = True

    def clear(self):
        if self._drawn:
            sys.stderr.write("\r\033[K")
            sys.stderr.flush()
            self._drawn = False

    def summary(self, interrupted=False):
        self.clear()
        elapsed = time.monotonic() - self.start
        c = self.counts
        text = "%s: %d files: %d converted, %d skipped, %d refused, %d failed in %.1f s (%.0f files/s, %.1f MB/s)" % (
            PROG, self.total, c["converted"], c["skipped"], c["refused"], c["failed"], elapsed,
            c["converted"] / elapsed if elapsed > 0 else 0, self.bytes_in / 1e6 / elapsed if elapsed > 0 else 0)
        if interrupted:
            text += "; interrupted, %d not done (run again to finish)" % (self.total - self.done)
        print(text, file=sys.stderr, flush=True)

    def close(self):
        if self._file and not self._to_stdout:
            self._file.close()
        elif self._file:
            self._file.flush()


def _duration(seconds):
    seconds = int(seconds + 0.5)
    if seconds >= 3600:
        return "%dh%02dm" % (seconds // 3600, seconds % 3600 // 60)
    if seconds >= 60:
        return "%dm%02ds" % (seconds // 60, seconds % 60)
    return "%ds" % seconds


# ---- the job --------------------------------------------------------------------------------

def parse_arguments(argv):
    p = argparse.ArgumentParser(
        prog=PROG,
        description="Convert many files on a Dask cluster (a local one by default), each as "
                    "`xwdtool convert` does. Outputs keep the inputs' layout under DIR; outputs "
                    "complete and newer than their inputs are left as they are.",
        epilog="Exit status: 0 every input converted (or already done), 1 some refused, "
               "2 the job failed (no scheduler or workers, output folder not writable, a "
               "worker that cannot convert), 130 interrupted.")
    p.add_argument("sources", nargs="+", metavar="SRC",
                   help="a file, a folder (searched recursively) or @LIST (a file of paths, one a line; @- reads standard input)")
    p.add_argument("-o", "--output-dir", required=True, metavar="DIR", help="folder of the outputs (made if missing)")
    p.add_argument("--to", required=True, choices=sorted(_capi.FILE_TYPES), metavar="EXT",
                   help="output type: " + ", ".join(sorted(_capi.FILE_TYPES)))
    p.add_argument("--pattern", default="*.xwd",
                   help="names taken from folders, shell wildcards matched regardless of case "
                        "(default: *.xwd, which takes SHOT.XWD too)")
    p.add_argument("--scheduler", metavar="ADDRESS", help="a running Dask scheduler, e.g. tcp://HOST:8786 (default: a local cluster)")
    p.add_argument("--workers", type=int, metavar="N", help="local cluster: worker processes (default: the cores)")
    p.add_argument("--threads-per-worker", type=int, default=None, metavar="T", help="local cluster: threads of each worker (default 1)")
    p.add_argument("--force", action="store_true", help="convert outputs that are complete and newer again")
    p.add_argument("--report", metavar="FILE", help="JSON lines: input, output, status, message, seconds (- for standard output)")
    p.add_argument("--x10", action="store_true", help="XWD output in the X10 format")
    p.add_argument("--bpp", type=int, choices=(1, 4, 8, 16, 24, 32), help="XWD output bits per pixel")
    p.add_argument("--compression", type=int, default=7, choices=range(10), metavar="N", help="PNG output: 0 to 9 (default 7)")
    p.add_argument("--png-threads", type=int, default=1, metavar="N", help="PNG output: threads for one picture (default 1; 0: every core)")
    p.add_argument("--limit-pixels", type=int, default=0, metavar="N", help="refuse inputs of more pixels (default 2^27)")
    p.add_argument("--task-bytes", type=int, metavar="N", help="input bytes of a task (default: by measurement, see docs/scale.md)")
    p.add_argument("--task-files", type=int, metavar="N", help="files of a task at most (default %d)" % TASK_FILES)
    p.add_argument("--timeout", type=float, default=30.0, metavar="S", help="seconds to wait for the scheduler and a first worker (default 30)")
    p.add_argument("-q", "--quiet", action="store_true", help="no progress line")
    args = p.parse_args(argv)
    if args.scheduler and (args.workers is not None or args.threads_per_worker is not None):
        p.error("--workers and --threads-per-worker shape the local cluster; a running one has its own")
    for name in ("workers", "threads_per_worker", "task_bytes", "task_files"):
        value = getattr(args, name)
        if value is not None and value < 1:
            p.error("--%s must be at least 1" % name.replace("_", "-"))
    if args.png_threads < 0 or args.limit_pixels < 0:
        p.error("--png-threads and --limit-pixels cannot be negative")
    if (args.x10 or args.bpp) and args.to != "xwd":
        p.error("--x10 and --bpp apply to XWD output only")
    return args


def conversion_options(args):
    options = {"to": args.to, "compression": args.compression, "threads": args.png_threads,
               "max_pixels": args.limit_pixels}
    if args.to == "xwd":
        options.update(generation=10 if args.x10 else 11, bits=args.bpp or 0)
    return options


def check_output_folder(folder):
    try:
        os.makedirs(folder, exist_ok=True)
        fd, probe = tempfile.mkstemp(dir=folder, prefix=".xwdimage-batch-")
        os.close(fd)
        os.unlink(probe)
    except OSError as e:
        raise JobFailed("%s: the output folder is not writable: %s" % (folder, e.strerror or e))


def plan(args, report_later):
    """(items to convert as (input, output, size), every output of the job); the skipped and
    refused go to report_later."""
    folders = OutputFolders()
    seen = {}
    todo, outputs = [], []
    for src, rel in collect(args.sources, args.pattern):
        dst = os.path.join(args.output_dir, rel + "." + args.to)
        key = os.path.normcase(os.path.abspath(dst))
        if key in seen:
            report_later.append((src, dst, "refused", "%s: same output %s as %s" % (src, dst, seen[key]), 0.0))
            continue
        seen[key] = src
        outputs.append(dst)
        try:
            st = os.stat(src)
            size, mtime = st.st_size, st.st_mtime_ns
        except OSError:
            size, mtime = 0, None  # the library says why it cannot be read
        if not args.force and folders.complete_and_newer(dst, mtime):
            report_later.append((src, dst, "skipped", "", 0.0))
            continue
        todo.append((src, dst, size))
    return todo, outputs


def open_client(args):
    """(client, local cluster or None, worker threads to plan the tasks for)."""
    import logging
    from multiprocessing import resource_tracker

    try:
        import dask
        from distributed import Client, LocalCluster
    except ImportError as e:
        raise JobFailed("the batch needs Dask's distributed scheduler (Debian: python3-distributed): %s" % e)

    if args.scheduler:
        try:
            client = Client(args.scheduler, timeout=args.timeout)
        except (OSError, TimeoutError) as e:
            raise JobFailed("cannot reach the scheduler at %s: %s" % (args.scheduler, e))
        try:
            client.wait_for_workers(1, timeout=args.timeout)
        except (TimeoutError, OSError) as e:
            client.close()
            raise JobFailed("no worker joined the scheduler within %g s: %s" % (args.timeout, e))
        return client, None, sum(client.nthreads().values())
    workers = args.workers or len(os.sched_getaffinity(0))
    threads = args.threads_per_worker or 1
    # Worker processes forked from a server process that has imported Dask once, not started
    # each from a new interpreter (spawn, Dask's default): the first worker joins sooner and
    # the cluster closes in 0.02 s instead of 0.2 to 0.3 s. A method that Dask's configuration
    # names (its files, DASK_DISTRIBUTED__WORKER__MULTIPROCESSING_METHOD) is kept.
    method = "distributed.worker.multiprocessing-method"
    if dask.config.get(method) == "spawn" and "DASK_DISTRIBUTED__WORKER__MULTIPROCESSING_METHOD" not in os.environ:
        dask.config.set({method: "forkserver"})
    # The worker processes start with Ctrl-C blocked: a terminal's Ctrl-C reaches the whole
    # process group, and the client, not each worker, ends the job (closing the cluster). The
    # cluster's event loop thread, which starts the workers (when they start: scale() below),
    # is made with SIGINT blocked, and its threads and processes inherit that; this thread takes
    # SIGINT again once the loop thread exists. multiprocessing's resource tracker is started
    # first, here: started from a thread of the cluster, it would unblock SIGINT in that thread
    # (it blocks and unblocks SIGINT around its own start).
    resource_tracker.ensure_running()
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
    try:
        # No dashboard; the scheduler's HTTP server (health and metrics) on a free port, not
        # its default 8787 (another cluster's, often: Dask would warn and take another).
        cluster = LocalCluster(n_workers=0, threads_per_worker=threads, processes=True,
                               host="127.0.0.1", scheduler_port=0, dashboard_address=None,
                               scheduler_kwargs={"dashboard_address": "127.0.0.1:0"},
                               silence_logs=logging.ERROR)
    finally:
        signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})
    # The scheduler alone, then the workers by scale(), which does not wait for them: the tasks
    # go out when the first has joined (a worker process takes about a second to start, the
    # last of many longer), the others take work as they come.
    try:
        cluster.scale(workers)
        client = Client(cluster)
        try:
            client.wait_for_workers(1, timeout=args.timeout)
        except (TimeoutError, OSError) as e:
            client.close()
            raise JobFailed("no worker of the local cluster started within %g s: %s" % (args.timeout, e))
    except BaseException:  # Ctrl-C too: the workers go with the cluster
        cluster.close()
        raise
    return client, cluster, workers * threads


def run(args, report, todo, sizes):
    """Runs the tasks; KeyboardInterrupt passes through after cancelling what is left."""
    client, cluster, threads = open_client(args)  # JobFailed without Dask
    import dask
    from distributed import as_completed
    from distributed.scheduler import KilledWorker

    # Dask sends the scheduler the source code around each submission, for its dashboard;
    # finding it (inspect.getsource, which resolves the file of every module loaded) costs the
    # client 0.05 s a call. The frames of this command and of the interpreter's start are
    # passed over (Dask's ignore-modules), so that no source is looked up.
    ignored = "distributed.diagnostics.computations.ignore-modules"
    with dask.config.set({ignored: list(dask.config.get(ignored)) + ["xwdimage", "__main__", "runpy"]}):
        try:
            options = conversion_options(args)
            groups = group(todo, threads, args.task_bytes, args.task_files)
            futures = client.map(convert_group, groups, options=options, pure=False)
            group_of = dict(zip((f.key for f in futures), groups))
            report.started()
            # Results come with the futures: fetching each one by itself costs the client a round
            # trip of its event loop (about 2 ms, more than the scheduler's share of a task).
            pending = as_completed(futures, with_results=True, raise_errors=False)
            try:
                for future, result in pending:
                    items = group_of.pop(future.key)
                    if future.status == "cancelled":  # not by us: the scheduler lost it
                        records = [(s, d, "failed", "%s: the scheduler lost its task" % s, 0.0) for s, d in items]
                    elif future.status != "error":
                        records = result
                    elif isinstance(result[1], KilledWorker) and len(items) > 1:
                        # One of them may kill its worker: each again on its own.
                        for item in items:
                            retry = client.submit(convert_group, [item], options=options, pure=False)
                            group_of[retry.key] = [item]
                            pending.add(retry)
                        continue
                    elif isinstance(result[1], KilledWorker):
                        records = [(items[0][0], items[0][1], "refused",
                                    "%s: the worker converting it died every time it was tried (%s)"
                                    % (items[0][0], result[1]), 0.0)]
                    else:  # the worker could not run the task at all
                        e = result[1]
                        records = [(s, d, "failed", "%s: %s: %s" % (s, type(e).__name__, e), 0.0) for s, d in items]
                    for src, dst, status, message, seconds in records:
                        report.add(src, dst, status, message, seconds, sizes.get(src, 0))
            except KeyboardInterrupt:
                client.cancel(futures + [f for f in pending.futures])
                raise
        finally:
            client.close()
            if cluster is not None:
                cluster.close()


def main(argv=None):
    args = parse_arguments(sys.argv[1:] if argv is None else argv)
    # SIGTERM ends the job as Ctrl-C does: what is left is cancelled, temporaries removed.
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    report = None
    outputs = []
    interrupted = False
    try:
        check_output_folder(args.output_dir)
        later = []
        todo, outputs = plan(args, later)
        remove_temporaries(outputs)  # what an earlier job's killed workers left
        report = Report(args.report, len(later) + len(todo), not args.quiet and sys.stderr.isatty())
        for record in later:
            report.add(*record)
        if todo:
            run(args, report, todo, {src: size for src, _, size in todo})
    except JobFailed as e:
        if report:
            report.clear()
        print("%s: %s" % (PROG, e), file=sys.stderr)
        remove_temporaries(outputs)
        if report:
            report.close()
        return 2
    except KeyboardInterrupt:
        interrupted = True
    except OSError as e:
        if report:
            report.clear()
        print("%s: %s" % (PROG, e), file=sys.stderr)
        remove_temporaries(outputs)
        return 2
    # Every worker of the job is done (or dead): what killed ones left goes.
    remove_temporaries(outputs)
    if report is None:
        return 130
    report.summary(interrupted)
    report.close()
    if interrupted:
        return 130
    if report.counts["failed"] or report.done < report.total:
        return 2
    return 1 if report.counts["refused"] else 0


def command(argv=None):
    """The command's entry (python3 -m xwdimage batch, xwdimage-batch): main(argv), then the
    end of the process without the interpreter's teardown."""
    status = main(argv)
    # The job is closed: its cluster, report and temporaries are done. What is left is Dask's
    # threads and exit handlers, whose teardown costs 0.1 to 0.2 s and does nothing needed.
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(status)
