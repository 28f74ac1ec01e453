// Files the host writes: a temporary beside the target, renamed over it only on success;
// standard output; and the temporaries' removal when the process is interrupted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "xwdhost/status.h"

namespace xwdhost {

// Replacing a file as a user expects of a program that writes one:
//  - a symbolic link is followed: its target is replaced and the link stays (as cp does);
//  - an existing file this process may not write is refused (STATUS_CREATE_FAILED, "cannot
//    create file: Permission denied"), as the shell refuses to redirect into it; a process
//    that may write anything (root) overwrites, as cp does;
//  - the new file gets the old one's permission bits, and its owner and group where the
//    process may give them (otherwise the group's bits are dropped rather than widened);
//  - an existing target that is no regular file (a device such as /dev/null, a FIFO) is
//    written in place: tempPath() is the target itself and commit() has nothing to do.
// While a temporary exists its name is known to the interrupt handler (removeTemporariesOn
// Interrupt), which removes it.
class ReplaceFile {
public:
    ReplaceFile() = default;
    ~ReplaceFile();  // removes the temporary unless committed
    ReplaceFile(const ReplaceFile&) = delete;
    ReplaceFile& operator=(const ReplaceFile&) = delete;

    // Creates a new empty temporary in the directory of `target` (unique name; permissions as
    // above, or as a new file gets from the umask). STATUS_CREATE_FAILED with the system's
    // words on failure.
    Status open(const std::string& target);
    const std::string& tempPath() const { return temp_; }
    // Renames the temporary over the target.
    Status commit();

private:
    std::string target_;
    std::string temp_;
    bool inPlace_ = false;
    int slot_ = -1;  // the interrupt handler's entry for temp_
};

// Once, early in main: SIGINT, SIGTERM and SIGHUP (on Windows, console break events) remove
// every temporary of a ReplaceFile or ScratchFile still open, then end the process as the
// signal would (the shell sees 128 + the signal's number: 130 for SIGINT, 143 for SIGTERM).
// A signal the process was started ignoring stays ignored. SIGPIPE is ignored from then on:
// writing to a closed pipe fails with "Broken pipe" instead of killing the process.
void removeTemporariesOnInterrupt();

// Room for the output of a writer that takes a path, bound for standard output: a memory file
// where the system has them (Linux), else an anonymous temporary file that is removed on close
// and on interrupt.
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

private:
    std::string path_;
    int fd_ = -1;
    bool removeOnClose_ = false;
    int slot_ = -1;
};

// Writes `size` bytes to standard output (binary on every system). STATUS_WRITE_FAILED
// "write failed: Broken pipe" when the reader has gone.
Status writeStandardOutput(const uint8_t* data, size_t size);

// True when standard error / output / input is a terminal.
bool stderrIsTerminal();
bool stdoutIsTerminal();
bool stdinIsTerminal();

}  // namespace xwdhost
