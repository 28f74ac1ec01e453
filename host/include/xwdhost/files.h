// Files the host writes: a temporary beside the target, renamed over it only on success;
// standard output; and the temporaries' removal when the process is interrupted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "xwdhost/status.h"

namespace xwdhost {

// Room for the output of a writer that takes a path, bound for standard output or for a file
// that is rewritten in place: a memory file where the system has them (Linux), else an
// anonymous temporary file that is removed on close and on interrupt.
class ScratchFile {
public:
    ScratchFile() = default;
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    Status open();
    // A path that opens this file for writing (truncating it).
    const std::string& path() const { return path_; }
    // What was written to path(), to standard output.
    Status copyToStandardOutput();
    // What was written to path(), over the start of the open file `fd`, which is then cut to
    // that length (POSIX).
    Status copyOver(int fd);

private:
    std::string path_;
    int fd_ = -1;
    bool removeOnClose_ = false;
    int slot_ = -1;
};

// Replacing a file as a user expects of a program that writes one:
//  - a symbolic link is followed: its target is replaced and the link stays (as cp does);
//  - an existing file this process may not write is refused (STATUS_CREATE_FAILED, "cannot
//    create file: Permission denied"), as the shell refuses to redirect into it; a process
//    that may write anything (root) overwrites, as cp does;
//  - the output is written to a temporary beside the target, renamed over it by commit(): a
//    failure leaves the old file as it was. The new file gets the old one's permission bits,
//    setuid, setgid and sticky included, and its owner and group where the process may give
//    them (otherwise the group's bits are dropped rather than widened, and setuid and setgid
//    with them);
//  - where a rename cannot keep the file what it was (POSIX: a folder this process may not
//    write, or whose sticky bit keeps others' files; a file with more than one hard link),
//    the output goes to a scratch file and commit() writes it into the existing file, which
//    keeps its links, owner and mode (setuid and setgid restored where the process may set
//    them): as the shell's `>` would, but only once the conversion has succeeded;
//  - an existing target that is no regular file (a device such as /dev/null, a FIFO) is
//    written in place: tempPath() is the target itself and commit() has nothing to do.
// While a temporary exists its name is known to the interrupt handler (removeTemporariesOn
// Interrupt), which removes it; writers get a path to the open temporary (Linux:
// /proc/self/fd/N), so that none can create it again by its name once the handler removed it.
class ReplaceFile {
public:
    ReplaceFile() = default;
    ~ReplaceFile();  // removes the temporary unless committed
    ReplaceFile(const ReplaceFile&) = delete;
    ReplaceFile& operator=(const ReplaceFile&) = delete;

    // Creates a new empty temporary in the directory of `target`, or a scratch file (above).
    // STATUS_CREATE_FAILED with the system's words on failure.
    Status open(const std::string& target);
    // Where the writer writes (opening it for writing, truncating it).
    const std::string& tempPath() const { return writePath_; }
    // Renames the temporary over the target, or writes the scratch file into it.
    Status commit();

private:
    std::string target_;
    std::string temp_;       // the temporary's name beside the target
    std::string writePath_;  // what tempPath() gives
    bool inPlace_ = false;
    int fd_ = -1;            // the temporary, open
    unsigned mode_ = 0;      // what commit() gives it, with the owner below
    long uid_ = -1, gid_ = -1;
    ScratchFile scratch_;    // the output of a file rewritten in place
    bool rewrite_ = false;
    int slot_ = -1;          // the interrupt handler's entry for temp_
};

// Once, early in main: SIGINT, SIGTERM and SIGHUP (on Windows, console break events) remove
// every temporary of a ReplaceFile or ScratchFile still open, then end the process as the
// signal would (the shell sees 128 + the signal's number: 130 for SIGINT, 143 for SIGTERM).
// New temporaries are refused from the moment the handler runs, so that none made on another
// thread outlives it. A signal the process was started ignoring stays ignored. SIGPIPE is
// ignored from then on: writing to a closed pipe fails with "Broken pipe" instead of killing
// the process.
void removeTemporariesOnInterrupt();

// Writes `size` bytes to standard output (binary on every system). STATUS_WRITE_FAILED
// "write failed: Broken pipe" when the reader has gone.
Status writeStandardOutput(const uint8_t* data, size_t size);

// True when standard error / output / input is a terminal.
bool stderrIsTerminal();
bool stdoutIsTerminal();
bool stdinIsTerminal();

}  // namespace xwdhost
