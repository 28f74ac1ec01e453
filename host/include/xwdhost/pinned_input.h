// A caller's file as one load (or one open of the C API) sees it: opened once, and handed to
// the module as a kernel file that reads through that descriptor, with its header and colour
// map copied at the opening. Whatever is renamed over the path or written into the file
// afterwards, every probe and load of name() sees the layout and palette that were checked,
// so rows can be read by that layout safely.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xwdhost/input.h"
#include "xwdhost/status.h"

namespace xwdhost {

// The most of a file's start (header, window name, colour map) that is copied; beyond it the
// file is refused. The colour map is at most 256 entries: only a window name longer than a
// screenful of text could reach it.
constexpr size_t kMaxPinnedHead = size_t(16) << 20;

// Bytes from the start of XWD data to its image data: the header and the colour map, which
// decide the layout and palette of a load. The data's first bytes (`got`) when they hold no
// XWD header.
uint64_t headBytes(const uint8_t* first, size_t got);

// A descriptor that a caller handed over, duplicated: closed with the object.
class HeldDescriptor {
public:
    HeldDescriptor() = default;
    ~HeldDescriptor();
    HeldDescriptor(const HeldDescriptor&) = delete;
    HeldDescriptor& operator=(const HeldDescriptor&) = delete;
    // Duplicates `fd`; false with errno set when it cannot.
    bool hold(int fd);
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

class PinnedInput {
public:
    PinnedInput() = default;
    ~PinnedInput();
    PinnedInput(const PinnedInput&) = delete;
    PinnedInput& operator=(const PinnedInput&) = delete;

    // Opens `path` (never taken as a kernel name: a real file of any name opens). A regular
    // file is pinned as above; anything else that can be read (a FIFO, /dev/stdin) is read
    // whole into memory. STATUS_OPEN_FAILED "cannot open file: <the system's reason>".
    Status open(const std::string& path);
    // The same for the file open on `fd`, read through a duplicate (the caller keeps `fd`),
    // from the file's start whatever the descriptor's position.
    Status openDescriptor(int fd);
    // What to give the module in place of the path.
    const std::string& name() const { return memory_.name().empty() ? name_ : memory_.name(); }
    // The header and colour map as copied (the whole input when it was read into memory).
    const std::vector<uint8_t>& head() const { return memory_.name().empty() ? head_ : memory_.bytes(); }

private:
    // Pins the open descriptor `fd`, which it takes over.
    Status adopt(int fd, const std::string& label);

    std::string name_;  // the kernel's name for the pinned descriptor
    std::vector<uint8_t> head_;
    MemoryInput memory_;
};

}  // namespace xwdhost
