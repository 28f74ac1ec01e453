// XWD to XWD without a bitmap. fltLoad pushes rows (a RowCallback) and fltSave pulls them (a
// GetRowRoutine), so one of them runs on a thread of its own: the load, whose rows go through
// a queue of a few rows to the save on the calling thread. Each side wakes the other only when
// half the queue is ready for it, so that on one core the two threads take turns by batches of
// rows rather than by rows.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "pixels32.h"
#include "save_source.h"
#include "xwdhost/files.h"
#include "xwdhost/transcode.h"
#include "xwdhost/input.h"

namespace xwdhost {
namespace {

// The queue holds about this many bytes of rows, and from 2 to 64 rows.
constexpr size_t kQueueBytes = 1024 * 1024;
constexpr size_t kMaxQueueRows = 64;

// Rows between one producer and one consumer. Slot contents are copied outside the lock: the
// producer writes only free slots and the consumer reads only filled ones.
class RowQueue {
public:
    RowQueue(int32_t width, int32_t height)
        : rowBytes_(size_t(width) * 4),
          slots_(std::max<size_t>(1, std::min({std::max<size_t>(2, kQueueBytes / rowBytes_),
                                               kMaxQueueRows, size_t(height)}))),
          batch_(std::max<size_t>(1, slots_ / 2)),
          data_(slots_ * rowBytes_),
          rows_(slots_, 0) {}

    // Producer: row y of the load. False when the consumer asked the load to stop. Once the
    // consumer has gone, rows are dropped, so that the load still reads to the file's end.
    bool push(int32_t y, const uint8_t* row) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (stop_) return false;
            if (count_ == slots_ && !gone_) {
                producerWaiting_ = true;
                notFull_.wait(lock, [&] { return stop_ || gone_ || slots_ - count_ >= batch_; });
                producerWaiting_ = false;
            }
            if (stop_) return false;
            if (gone_) return true;
        }
        const size_t slot = tail_;  // free: count_ < slots_, and only this thread fills slots
        copyPixels32(data_.data() + slot * rowBytes_, row, rowBytes_ / 4);
        rows_[slot] = y;
        tail_ = (tail_ + 1) % slots_;
        std::lock_guard<std::mutex> lock(mutex_);
        ++count_;
        if (consumerWaiting_ && count_ >= batch_) notEmpty_.notify_one();
        return true;
    }
    // Producer: the load returned.
    void finish() {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        notEmpty_.notify_one();
    }

    enum class Pop { Row, Ended, OutOfOrder };
    // Consumer: row y into `out` (`bytes` long, zeros past the row).
    Pop pop(int32_t y, uint8_t* out, size_t bytes) {
        size_t slot;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (count_ == 0 && !finished_) {
                consumerWaiting_ = true;
                notEmpty_.wait(lock, [&] { return finished_ || count_ >= batch_; });
                consumerWaiting_ = false;
            }
            if (count_ == 0) return Pop::Ended;
            slot = head_;
            if (rows_[slot] != y) return Pop::OutOfOrder;
        }
        const size_t n = std::min(bytes, rowBytes_);
        std::memcpy(out, data_.data() + slot * rowBytes_, n);
        if (bytes > n) std::memset(out + n, 0, bytes - n);
        std::lock_guard<std::mutex> lock(mutex_);
        head_ = (head_ + 1) % slots_;
        --count_;
        if (producerWaiting_ && slots_ - count_ >= batch_) notFull_.notify_one();
        return Pop::Row;
    }
    // Consumer: no more rows wanted; `stopLoad` ends the load too, else it reads on.
    void leave(bool stopLoad) {
        std::lock_guard<std::mutex> lock(mutex_);
        gone_ = true;
        stop_ = stop_ || stopLoad;
        notFull_.notify_one();
    }

private:
    const size_t rowBytes_;
    const size_t slots_;
    const size_t batch_;
    std::vector<uint8_t> data_;
    std::vector<int32_t> rows_;
    std::mutex mutex_;
    std::condition_variable notEmpty_, notFull_;
    size_t head_ = 0;   // next slot to read; the consumer's only
    size_t tail_ = 0;   // next slot to fill; the producer's only
    size_t count_ = 0;  // filled slots
    bool finished_ = false, gone_ = false, stop_ = false;
    bool producerWaiting_ = false, consumerWaiting_ = false;
};

class QueueSink : public RowSink {
public:
    explicit QueueSink(RowQueue& queue) : queue_(queue) {}
    void begin(const std::vector<Rgb>&) override {}
    bool row(int32_t y, const uint8_t* data) override { return queue_.push(y, data); }

private:
    RowQueue& queue_;
};

// The save's rows, from the queue. A row the queue cannot give fails the save with
// STATUS_READ_FAILED (the load's own status is reported instead); a request for another depth
// or a row out of turn fails it too and asks for the bitmap path.
class QueueSource : public SaveSource {
public:
    QueueSource(RowQueue& queue, const ImageInfo& info, const Progress& progress)
        : queue_(queue), info_(info), progress_(progress) {}
    int32_t convert(int32_t depth, ConvertedImage& image, ColourTable&) override {
        if (depth != 32) {
            fallBack_ = true;
            return STATUS_BAD_BITS_PER_PIXEL;
        }
        image.width = info_.width;
        image.height = info_.height;
        image.bytesPerLine = int32_t(paddedRowBytes(info_.width, 32));
        return STATUS_SUCCESS;
    }
    int32_t row(int32_t rowIndex, uint8_t* out, size_t bytes) override {
        switch (queue_.pop(rowIndex, out, bytes)) {
        case RowQueue::Pop::Row:
            break;
        case RowQueue::Pop::OutOfOrder:
            fallBack_ = true;
            return STATUS_READ_FAILED;
        case RowQueue::Pop::Ended:
            return STATUS_READ_FAILED;
        }
        if (progress_.report) progress_.report(progress_.context, ++done_, info_.height);
        return STATUS_SUCCESS;
    }
    bool fallBack() const { return fallBack_; }

private:
    RowQueue& queue_;
    const ImageInfo& info_;
    Progress progress_;
    int64_t done_ = 0;
    bool fallBack_ = false;
};

int32_t saveDepth(const ImageInfo& info, int32_t bitsPerPixel) {
    return bitsPerPixel != 0 ? bitsPerPixel : info.bitsPerPixel == 32 ? 24 : 0;
}

// load() then save(), as a host with a bitmap does.
Status throughBitmap(const std::string& input, const ImageInfo& info, ReplaceFile& target,
                     const Status& opened, int32_t format, int32_t bitsPerPixel,
                     bool& inputFailed, const Progress& progress) {
    Bitmap bm;
    const Status loaded = load(input, info, bm);
    if (!loaded.ok()) {
        inputFailed = true;
        return loaded;
    }
    if (!opened.ok()) return opened;
    const int32_t bits = bitsPerPixel != 0 ? bitsPerPixel : defaultDepth(bm);
    const Status saved = save(target.tempPath(), bm, format, bits, progress);
    return saved.ok() ? target.commit() : saved;
}

}  // namespace

bool transcodesXwd(const ImageInfo& info, int32_t format, int32_t bitsPerPixel) {
    const int32_t bits = saveDepth(info, bitsPerPixel);
    return info.bitsPerPixel == 32 && format == FORMAT_XWD_X11 &&
           (bits == 16 || bits == 24 || bits == 32) && info.width > 0 && info.height > 0;
}

Status transcodeXwd(const std::string& input, const ImageInfo& info, const std::string& output,
                    int32_t format, int32_t bitsPerPixel, bool& inputFailed,
                    const Progress& progress, bool lengthChecked) {
    inputFailed = false;
    try {
        ReplaceFile target;
        const Status opened = target.open(output);
        if (!transcodesXwd(info, format, bitsPerPixel))
            return throughBitmap(input, info, target, opened, format, bitsPerPixel, inputFailed,
                                 progress);
        // What load() refuses before reading, in its order.
        Status st = lengthChecked ? Status::success() : checkXwdLength(input);
        if (st.ok()) st = Bitmap::fits(info.width, info.height, 32);
        if (!st.ok()) {
            inputFailed = true;
            return st;
        }
        RowQueue queue(info.width, info.height);
        QueueSink sink(queue);
        Status loaded;
        std::thread loader;
        try {
            loader = std::thread([&] {
                loaded = loadRows(input, info, sink, {}, true);
                queue.finish();
            });
        } catch (const std::system_error&) {  // no thread to be had
            return throughBitmap(input, info, target, opened, format, bitsPerPixel, inputFailed,
                                 progress);
        }
        QueueSource source(queue, info, progress);
        Status saved = opened;
        try {  // nothing may leave this block while the loader runs
            if (opened.ok()) {
                HostBitmap hb{};
                hb.height = info.height;
                hb.bitsPerPixel = 32;
                saved = saveSource(target.tempPath(), source, hb, format,
                                   saveDepth(info, bitsPerPixel));
            }
        } catch (...) {
            saved = Status::fail(STATUS_NO_MEMORY);
        }
        queue.leave(source.fallBack());
        loader.join();
        if (source.fallBack())
            return throughBitmap(input, info, target, opened, format, bitsPerPixel, inputFailed,
                                 progress);
        if (!loaded.ok()) {
            inputFailed = true;
            return loaded;
        }
        if (!saved.ok()) return saved;
        return target.commit();
    } catch (const std::bad_alloc&) {  // before the thread starts, or in the bitmap path
        return Status::fail(STATUS_NO_MEMORY);
    }
}

}  // namespace xwdhost
