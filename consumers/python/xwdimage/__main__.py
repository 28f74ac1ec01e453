"""python3 -m xwdimage COMMAND: `batch` converts many files on a Dask cluster (batch.py)."""
import sys

USAGE = "usage: python3 -m xwdimage batch SRC... -o DIR --to EXT [options] (batch --help tells more)\n"


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if argv and argv[0] == "batch":
        from .batch import command

        command(argv[1:])  # ends the process
    if argv and argv[0] in ("-h", "--help", "help"):
        sys.stdout.write(USAGE)
        return 0
    sys.stderr.write(("python3 -m xwdimage: unknown command '%s'\n" % argv[0] if argv else "") + USAGE)
    return 2


if __name__ == "__main__":
    sys.exit(main())
