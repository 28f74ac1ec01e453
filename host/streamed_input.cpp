#include "xwdhost/streamed_input.h"

#include "xwdhost/page_toucher.h"
#include "xwdhost/stdio_reads.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>

namespace xwdhost {
namespace {

// Bytes read at a time: each step is handed to the waiting readers as soon as it is in.
constexpr size_t kStep = size_t(256) << 10;
// How far ahead of the reads the block's pages are written.
constexpr size_t kLead = size_t(16) << 20;

}  // namespace

StreamedInput::~StreamedInput() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    if (reader_.joinable()) reader_.join();
    closeInput();
    if (!name_.empty()) krnMemFileUnregister(name_.c_str());
}

bool StreamedInput::reserve(uint64_t total) {
    if (total == 0 || total > uint64_t(SIZE_MAX)) return false;
    // Not zeroed: its pages are first written on the reader's side (readRest).
    bytes_.reset(new (std::nothrow) uint8_t[size_t(total)]);
    total_ = bytes_ ? total : 0;
    return bytes_ != nullptr;
}

Status StreamedInput::start(std::FILE* in, bool owned, const std::vector<uint8_t>& head) {
    in_ = in;
    owned_ = owned;
    const size_t n = size_t(std::min<uint64_t>(head.size(), total_));
    if (n) std::memcpy(bytes_.get(), head.data(), n);
    have_ = n;
    const KrnMemFileSource source{this, &StreamedInput::readAt, &StreamedInput::lengthOf};
    char name[KRN_MEMFILE_NAME_SIZE];
    const int32_t r = krnMemFileAddSource(&source, name);
    if (r != KRN_MEMFILE_OK) {
        closeInput();
        return Status::fail(r == KRN_MEMFILE_NO_MEMORY ? STATUS_NO_MEMORY : STATUS_OPEN_FAILED,
                            "cannot register the stream (" + std::to_string(r) + ")");
    }
    name_ = name;
    try {
        reader_ = std::thread([this] { readRest(); });
    } catch (const std::system_error&) {  // no thread: the whole stream now
        readRest();
    }
    return Status::success();
}

void StreamedInput::readRest() noexcept {
    uint64_t at;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        at = have_;
    }
    int error = 0;
    // The block's fresh pages written on helper threads ahead of the reads: a page the system
    // must first zero would otherwise slow every read, and the writer at the pipe's other end.
    // At most kLead ahead: a header that promises much costs what comes, and that lead.
    PageToucher pages(bytes_.get(), size_t(total_), kLead);
    while (at < total_) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) break;
        }
        const size_t step = size_t(std::min<uint64_t>(kStep, total_ - at));
        pages.reach(size_t(at), size_t(at) + step);
        // Only this thread writes past have_, and readers copy only below it.
        const size_t n = readFully(in_, bytes_.get() + at, step);
        if (n < step && std::ferror(in_)) error = errno ? errno : EIO;
        at += n;
        std::lock_guard<std::mutex> lock(mutex_);
        have_ = at;
        if (n < step) break;
        arrived_.notify_all();
    }
    closeInput();
    std::lock_guard<std::mutex> lock(mutex_);
    have_ = at;
    ended_ = true;
    readErrno_ = error;
    arrived_.notify_all();
}

void StreamedInput::closeInput() noexcept {
    if (owned_ && in_) std::fclose(in_);
    in_ = nullptr;
}

Status StreamedInput::finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait(lock, [this] { return ended_; });
    if (readErrno_) return readError(readErrno_);
    return Status::success();
}

int64_t StreamedInput::readAt(void* self, uint64_t offset, void* buffer, uint32_t count) {
    StreamedInput& s = *static_cast<StreamedInput*>(self);
    const uint64_t end = std::min<uint64_t>(s.total_, offset + count);
    std::unique_lock<std::mutex> lock(s.mutex_);
    s.arrived_.wait(lock, [&] { return s.ended_ || s.have_ >= end; });
    const uint64_t have = s.have_;
    if (have < end && s.readErrno_) return -1;  // a failed stream, not its end
    lock.unlock();
    if (offset >= have) return 0;
    const size_t n = size_t(std::min<uint64_t>(count, have - offset));
    std::memcpy(buffer, s.bytes_.get() + offset, n);
    return int64_t(n);
}

// Known once the stream has ended, unless it failed: a read error must not pass for a short
// file, whose words ("file ends early") a length check would give.
int64_t StreamedInput::lengthOf(void* self) {
    StreamedInput& s = *static_cast<StreamedInput*>(self);
    std::lock_guard<std::mutex> lock(s.mutex_);
    return s.ended_ && !s.readErrno_ ? int64_t(s.have_) : -1;
}

}  // namespace xwdhost
