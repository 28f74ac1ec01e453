// An image read from a stream (a pipe, standard input) while its bytes are still arriving: the
// rest of the stream goes into a block of the size that the image's header gave, on a thread
// of its own, and the kernel's reads of the block's name wait for the bytes they need. So a
// conversion from a pipe runs beside the pipe instead of after it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "xwdfilter/kernel_extras.h"
#include "xwdhost/status.h"

namespace xwdhost {

class StreamedInput {
public:
    StreamedInput() = default;
    // Stops the reader at its next read and waits for it; then the name is unregistered.
    ~StreamedInput();
    StreamedInput(const StreamedInput&) = delete;
    StreamedInput& operator=(const StreamedInput&) = delete;

    // A block for the `total` bytes that the image reaches to (bounded by the caller), not yet
    // touched; false when there is no such block.
    bool reserve(uint64_t total);
    // `head`: the stream's first bytes (at most the total), read and checked by the caller. The
    // rest of `in` is read on a thread (here, before returning, when no thread can be had);
    // with `owned`, `in` is closed when reading ends, or at once when the kernel cannot
    // register the name (STATUS_NO_MEMORY or STATUS_OPEN_FAILED).
    Status start(std::FILE* in, bool owned, const std::vector<uint8_t>& head);
    // The kernel's name for the bytes: what to give info(), load() and the rest.
    const std::string& name() const { return name_; }
    // Waits until the stream has ended or the image is in; success, or the read error's
    // status ("read error: ...") when the stream failed before its end.
    Status finish();

private:
    static int64_t readAt(void* self, uint64_t offset, void* buffer, uint32_t count);
    static int64_t lengthOf(void* self);
    void readRest() noexcept;
    void closeInput() noexcept;

    std::unique_ptr<uint8_t[]> bytes_;
    uint64_t total_ = 0;
    std::FILE* in_ = nullptr;
    bool owned_ = false;
    std::thread reader_;
    std::string name_;

    std::mutex mutex_;
    std::condition_variable arrived_;
    uint64_t have_ = 0;       // under mutex_: bytes_[0, have_) are in
    bool ended_ = false;      // under mutex_: no more will come
    bool stop_ = false;       // under mutex_: the owner is going
    int readErrno_ = 0;       // under mutex_: errno of a failed read, 0 for none
};

}  // namespace xwdhost
