// The PNG writer's last stage: the pieces on worker threads (each packs, filters, deflates
// and frames its rows), joined in order into the file, in memory or written to disk. The
// stages and how the pieces join: stages.h.
#include "xwdhost/png_writer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

#include "stages.h"

#ifdef _WIN32
#include "xwdhost/file_io.h"
#else
#include <fcntl.h>
#include <sched.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

namespace xwdhost {
namespace pngwrite {
namespace {

// At least this many bytes of filtered rows per piece, and never fewer rows than this; larger
// pictures are cut into about kPieceCount pieces instead. A piece starts with an empty
// dictionary and Huffman tables of its own, which flat pictures feel (a 3840 x 2160 vertical
// gradient: 35,109 bytes in pieces of 9 rows, 31,925 in pieces of 23, photographs 0.2 % or
// less), and there must be enough pieces to keep every thread busy to the end. The pieces
// depend on the picture only, never on the number of threads.
constexpr size_t kPieceBytes = size_t(96) << 10;
constexpr size_t kPieceCount = 96;
constexpr int32_t kMinPieceRows = 8;


// Levels above this one search harder but do not always find less: libdeflate's 8 and 9 parse
// in another way than its 7 and lose to it on some pictures (an 8000 x 6000 vertical grey
// gradient: 75,492 bytes at 8 and 9 against 73,615 at 7). There each piece is deflated at
// this level too and the smaller kept; the pieces and their filters are the same at every
// level, so a higher level never gives a larger file than this one.
constexpr int kCheckedLevel = 7;

// The compressors of one level, kept by a thread from piece to piece.
class Compressors {
public:
    Compressors(int level, const Plan& plan, const PngWriteOptions& opt)
        : zlib_(level, plan.filter)
#ifdef XWD_HAVE_LIBDEFLATE
          , libdeflate_(level), useLibdeflate_(opt.deflater != PngDeflater::Zlib)
#endif
    {
        (void)opt;
    }

    // Raw deflate of the `raw` bytes at `in`, at `out` + `head`; 0 when memory runs out.
    size_t deflate(const uint8_t* in, size_t raw, PieceEnd end, std::vector<uint8_t>& out, size_t head) {
        size_t size = 0;
#ifdef XWD_HAVE_LIBDEFLATE
        if (useLibdeflate_ && libdeflate_.usable()) size = libdeflate_.deflate(in, raw, end, out, head);
#endif
        if (!size) size = zlib_.deflate(in, raw, end, out, head);
        return size;
    }

private:
    ZlibDeflater zlib_;
#ifdef XWD_HAVE_LIBDEFLATE
    LibdeflateDeflater libdeflate_;
    const bool useLibdeflate_;
#endif
};

// What one thread keeps from piece to piece.
class Worker {
public:
    Worker(const Plan& plan, const PngWriteOptions& opt, int32_t rowsPerPiece)
        : plan_(plan), level_(std::clamp(opt.level, 0, 9)), rows_(rowsPerPiece),
          compressors_(level_, plan, opt) {
        if (level_ > kCheckedLevel) checked_ = std::make_unique<Compressors>(kCheckedLevel, plan, opt);
    }

    // False when memory runs out.
    bool run(size_t index, size_t count, Piece& piece) {
        const Bitmap& bm = *plan_.bitmap;
        const size_t n = plan_.rowBytes;
        const int32_t y0 = int32_t(index) * rows_;
        const int32_t y1 = std::min(bm.height, y0 + rows_);
        const size_t raw = size_t(y1 - y0) * (n + 1);
        if (prev_.size() < n) {
            prev_.resize(n);
            cur_.resize(n);
        }
        if (filtered_.size() < raw) filtered_.resize(raw);
        if (y0 > 0)
            packRow(plan_, y0 - 1, prev_.data());
        else
            std::fill(prev_.begin(), prev_.end(), uint8_t(0));
        uint8_t* out = filtered_.data();
        for (int32_t y = y0; y < y1; ++y, out += n + 1) {
            packRow(plan_, y, cur_.data());
            filterRow(prev_.data(), cur_.data(), n, plan_.filterBpp, plan_.filter, out);
            prev_.swap(cur_);
        }
        piece.adler = adler(filtered_.data(), raw);
        piece.rawSize = raw;

        const PiecePlace place = index == 0 ? PiecePlace::First : PiecePlace::Later;
        const PieceEnd end = index + 1 == count ? PieceEnd::Final : PieceEnd::Continued;
        const size_t head = zlibHead(place);
        size_t size = compressors_.deflate(filtered_.data(), raw, end, packed_, head);
        if (!size) return false;
        if (checked_) {
            const size_t other = checked_->deflate(filtered_.data(), raw, end, other_, head);
            if (!other) return false;
            if (other < size) {
                packed_.swap(other_);
                size = other;
            }
        }
        if (place == PiecePlace::First) zlibHeader(packed_.data(), level_);
        piece.bytes.assign(packed_.data(), packed_.data() + head + size);
        piece.crc = crc(0, piece.bytes.data(), piece.bytes.size());
        return true;
    }

private:
    const Plan& plan_;
    const int level_;
    const int32_t rows_;
    Compressors compressors_;
    std::unique_ptr<Compressors> checked_;  // levels above kCheckedLevel: that level's
    std::vector<uint8_t> prev_, cur_, filtered_, packed_, other_;
};

// The file as a list of parts: the header chunks, the pieces, the trailer.
struct Parts {
    std::vector<uint8_t> head, tail;
    std::vector<Piece> pieces;
};

Status build(const Bitmap& bm, const PngWriteOptions& opt, int32_t rowsPerPiece, Parts& parts) {
    const int wanted = opt.threads > 0 ? opt.threads : availableCores();
    Plan plan;
    Status s = makePlan(bm, plan, size_t(wanted));
    if (!s.ok()) return s;
    headChunks(plan, parts.head);

    int32_t rows = rowsPerPiece;
    if (rows <= 0) {
        const size_t rowBytes = plan.rowBytes + 1;
        const size_t pieceBytes = std::max(kPieceBytes, rowBytes * size_t(bm.height) / kPieceCount);
        rows = std::max<int32_t>(kMinPieceRows,
                                 int32_t(std::min<size_t>(pieceBytes / rowBytes + 1, size_t(bm.height))));
    }
    const size_t count = (size_t(bm.height) + size_t(rows) - 1) / size_t(rows);
    parts.pieces.resize(count);
    const size_t threads = std::max<size_t>(1, std::min<size_t>(size_t(wanted), count));

    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&]() noexcept {
        try {
            Worker worker(plan, opt, rows);
            while (!failed.load(std::memory_order_relaxed)) {
                const size_t i = next++;
                if (i >= count) break;
                if (!worker.run(i, count, parts.pieces[i])) failed = true;
            }
        } catch (...) {  // memory
            failed = true;
        }
    };
    onThreads(threads, [&](size_t) { work(); });
    if (failed) return Status::fail(STATUS_NO_MEMORY);

    uint32_t sum = parts.pieces[0].adler;
    for (size_t i = 1; i < count; ++i)
        sum = uint32_t(adler32_combine(sum, parts.pieces[i].adler, z_off_t(parts.pieces[i].rawSize)));
    frameIdats(parts.pieces, sum, opt.idatLimit > 0 ? opt.idatLimit : kIdatLimit);
    tailChunks(parts.tail);
    return Status::success();
}

}  // namespace
}  // namespace pngwrite

namespace {

using pngwrite::Parts;
using pngwrite::Piece;

Status buildAll(const Bitmap& bm, const PngWriteOptions& opt, Parts& parts) {
    try {
        return pngwrite::build(bm, opt, opt.rowsPerPiece, parts);
    } catch (const std::bad_alloc&) {
        return Status::fail(STATUS_NO_MEMORY);
    }
}

#ifndef _WIN32
Status writeFailure() {
    return Status::fail(STATUS_WRITE_FAILED, std::string("write failed: ") + std::strerror(errno));
}
#endif

}  // namespace

bool pngHasLibdeflate() {
#ifdef XWD_HAVE_LIBDEFLATE
    return true;
#else
    return false;
#endif
}

int availableCores() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
#endif
    const unsigned n = std::thread::hardware_concurrency();
    return n ? int(n) : 1;
}

Status encodePng(const Bitmap& bitmap, std::vector<uint8_t>& out, const PngWriteOptions& options) {
    out.clear();
    Parts parts;
    Status s = buildAll(bitmap, options, parts);
    if (!s.ok()) return s;
    try {
        size_t total = parts.head.size() + parts.tail.size();
        for (const Piece& p : parts.pieces) total += p.beforeSize + p.bytes.size() + p.afterSize;
        out.reserve(total);
        out.insert(out.end(), parts.head.begin(), parts.head.end());
        for (const Piece& p : parts.pieces) {
            out.insert(out.end(), p.before, p.before + p.beforeSize);
            out.insert(out.end(), p.bytes.begin(), p.bytes.end());
            out.insert(out.end(), p.after, p.after + p.afterSize);
        }
        out.insert(out.end(), parts.tail.begin(), parts.tail.end());
    } catch (const std::bad_alloc&) {
        return Status::fail(STATUS_NO_MEMORY);
    }
    return Status::success();
}

Status writePngFile(const Bitmap& bitmap, const std::string& path, const PngWriteOptions& options) {
#ifdef _WIN32
    std::vector<uint8_t> bytes;
    Status s = encodePng(bitmap, bytes, options);
    return s.ok() ? writeFile(path, bytes) : s;
#else
    Parts parts;
    Status s = buildAll(bitmap, options, parts);
    if (!s.ok()) return s;
    std::vector<iovec> list;
    try {
        list.reserve(3 * parts.pieces.size() + 2);
    } catch (const std::bad_alloc&) {
        return Status::fail(STATUS_NO_MEMORY);
    }
    list.push_back({parts.head.data(), parts.head.size()});
    for (Piece& p : parts.pieces) {
        if (p.beforeSize) list.push_back({p.before, p.beforeSize});
        list.push_back({p.bytes.data(), p.bytes.size()});
        if (p.afterSize) list.push_back({p.after, p.afterSize});
    }
    list.push_back({parts.tail.data(), parts.tail.size()});

    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return Status::fail(STATUS_CREATE_FAILED, std::string("cannot create file: ") + std::strerror(errno));
    size_t at = 0;
    while (at < list.size() && s.ok()) {
        const int batch = int(std::min<size_t>(list.size() - at, IOV_MAX));
        const ssize_t n = ::writev(fd, list.data() + at, batch);
        if (n <= 0) {
            if (n == 0) errno = EIO;
            if (n == 0 || errno != EINTR) s = writeFailure();
            continue;
        }
        size_t left = size_t(n);  // skip what was written, part of an entry included
        while (left && left >= list[at].iov_len) left -= list[at++].iov_len;
        if (left) {
            list[at].iov_base = static_cast<uint8_t*>(list[at].iov_base) + left;
            list[at].iov_len -= left;
        }
    }
    if (::close(fd) != 0 && s.ok()) s = writeFailure();
    return s;
#endif
}

}  // namespace xwdhost
