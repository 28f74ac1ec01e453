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

// Rows of a picture that is a smooth pattern at an angle (a diagonal gradient: each row the one
// above shifted) deflate far smaller unfiltered, where the adaptive filters break the repeats
// (3840 x 2160 at 30 degrees: 0.63 of the adaptive size), and so do some renders (0.93). Before
// the other pieces, this many sample pieces, spread over the picture, are deflated both ways at
// the picture's level, and the smaller way is taken for the whole picture. On the set of
// pictures measured, four pieces chose as the whole file did on every picture; a trial at a
// fast level did not (its short searches miss the repeats a row away). The winning samples are
// kept, so on one thread the trial costs the losing way of four pieces (unfiltered rows deflate
// fast); the other threads do not wait for it (build()).
constexpr size_t kTrialPieces = 4;

// libdeflate's lazy parse (levels 5 to 7) finds far fewer of the matches some very compressible
// pictures are made of than zlib's search of the same level: the filtered rows of a 3840 x 2160
// radial gradient take 857,132 bytes at libdeflate 7 against 764,797 at zlib 7 in the same
// pieces (756,976 with the dictionary, Worker), while on photographs zlib gains 1 % or less for
// 2.5 to 3.5 times the time. So at levels 6 and 7, where an adaptive sample piece deflates to
// less than 1 / kCompressible of its rows (the gradients, renders of flat areas; no photograph
// of the set), the trial deflates it with zlib too; when all four samples were and zlib's are
// at most kZlibShare / 100 of the smaller libdeflate way, the picture takes zlib (about 1.2 to
// 1.4 times libdeflate's time there; docs/benchmarks.md).
constexpr int kZlibTrialLowestLevel = 6;
constexpr size_t kCompressible = 8;
constexpr size_t kZlibShare = 97;

// How a piece is made: its rows' filter, and whether zlib deflates it whatever the options say.
struct Way {
    RowFilter filter;
    bool zlib;
};

// The compressors of one level, kept by a thread from piece to piece. zlib's strategy follows
// the rows' filter; libdeflate's one compressor serves both.
class Compressors {
public:
    Compressors(int level, const PngWriteOptions& opt)
        : adaptiveZlib_(level, RowFilter::Adaptive), unfilteredZlib_(level, RowFilter::None)
#ifdef XWD_HAVE_LIBDEFLATE
          , libdeflate_(level), useLibdeflate_(opt.deflater != PngDeflater::Zlib)
#endif
    {
        (void)opt;
    }

    // Whether deflate() takes zlib whatever the way says.
    bool zlibOnly() const {
#ifdef XWD_HAVE_LIBDEFLATE
        return !useLibdeflate_ || !libdeflate_.usable();
#else
        return true;
#endif
    }

    // Raw deflate of the `raw` bytes at `in`, made `way`, at `out` + `head`, zlib's after the
    // `dictionary` bytes (ZlibDeflater); 0 when memory runs out.
    size_t deflate(const uint8_t* in, size_t raw, Way way, PieceEnd end, std::vector<uint8_t>& out, size_t head,
                   const uint8_t* dictionary, size_t dictionarySize) {
        size_t size = 0;
#ifdef XWD_HAVE_LIBDEFLATE
        if (!way.zlib && useLibdeflate_ && libdeflate_.usable()) size = libdeflate_.deflate(in, raw, end, out, head);
#endif
        if (!size)
            size = (way.filter == RowFilter::None ? unfilteredZlib_ : adaptiveZlib_)
                       .deflate(in, raw, end, out, head, dictionary, dictionarySize);
        return size;
    }

private:
    ZlibDeflater adaptiveZlib_, unfilteredZlib_;  // made on first use
#ifdef XWD_HAVE_LIBDEFLATE
    LibdeflateDeflater libdeflate_;
    const bool useLibdeflate_;
#endif
};

// What one thread keeps from piece to piece, whichever way its pieces are made: the
// compressors and buffers are made once a thread (a fresh page costs far more than its bytes).
// Where zlib deflates a piece by design, the piece after the first also filters the rows before
// it that fill zlib's dictionary (kDictionaryBytes): the pieces then cost zlib little more than
// one stream does (the radial gradient: 764,797 bytes without, 756,976 with, 755,246 in one).
class Worker {
public:
    Worker(const Plan& plan, const PngWriteOptions& opt, int32_t rowsPerPiece)
        : plan_(plan), level_(std::clamp(opt.level, 0, 9)), rows_(rowsPerPiece), gate_(opt.rows),
          compressors_(level_, opt) {
        if (level_ > kCheckedLevel) checked_ = std::make_unique<Compressors>(kCheckedLevel, opt);
    }

    // Piece `index` of `count`, made `way`; false when memory runs out or the rows did not
    // come.
    bool run(size_t index, size_t count, Way way, Piece& piece) {
        const Bitmap& bm = *plan_.bitmap;
        const size_t n = plan_.rowBytes;
        const int32_t y0 = int32_t(index) * rows_;
        const int32_t y1 = std::min(bm.height, y0 + rows_);
        if (gate_ && !gate_->waitRows(y1)) return false;
        const size_t raw = size_t(y1 - y0) * (n + 1);
        const bool zlib = way.zlib || compressors_.zlibOnly();
        const int32_t before = zlib ? std::min<int32_t>(y0, int32_t((kDictionaryBytes + n) / (n + 1))) : 0;
        const size_t dictionary = size_t(before) * (n + 1);
        const int32_t first = y0 - before;
        if (prev_.size() < n) {
            prev_.resize(n);
            cur_.resize(n);
        }
        if (filtered_.size() < dictionary + raw) filtered_.resize(dictionary + raw);
        if (first > 0)
            packRow(plan_, first - 1, prev_.data());
        else
            std::fill(prev_.begin(), prev_.end(), uint8_t(0));
        uint8_t* out = filtered_.data();
        for (int32_t y = first; y < y1; ++y, out += n + 1) {
            packRow(plan_, y, cur_.data());
            filterRow(prev_.data(), cur_.data(), n, plan_.filterBpp, way.filter, out);
            prev_.swap(cur_);
        }
        const uint8_t* rows = filtered_.data() + dictionary;
        piece.adler = adler(rows, raw);
        piece.rawSize = raw;

        const PiecePlace place = index == 0 ? PiecePlace::First : PiecePlace::Later;
        const PieceEnd end = index + 1 == count ? PieceEnd::Final : PieceEnd::Continued;
        const size_t head = zlibHead(place);
        size_t size = compressors_.deflate(rows, raw, way, end, packed_, head, filtered_.data(), dictionary);
        if (!size) return false;
        if (checked_) {
            const size_t other = checked_->deflate(rows, raw, way, end, other_, head, filtered_.data(), dictionary);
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
    RowGate* const gate_;
    Compressors compressors_;
    std::unique_ptr<Compressors> checked_;  // levels above kCheckedLevel: that level's
    std::vector<uint8_t> prev_, cur_, filtered_, packed_, other_;
};

// The file as a list of parts: the header chunks, the pieces, the trailer.
struct Parts {
    std::vector<uint8_t> head, tail;
    std::vector<Piece> pieces;
};

// How a picture's adaptive rows are made: left filtered for libdeflate, unfiltered
// (kTrialPieces), or filtered for zlib (kCompressible), chosen by deflating sample pieces
// spread over the picture each way. The trial's jobs run on the writer's threads, two a
// sample (adaptive, then zlib where the adaptive piece deflated well enough; unfiltered); the
// last to end decides and puts the chosen samples in their place. Pictures of other rows, and
// pictures of too few pieces, are decided at once.
class Trial {
public:
    enum Choice : uint8_t { kUndecided, kAdaptive, kUnfiltered, kAdaptiveZlib };
    static Way wayOf(Choice c) { return Way{c == kUnfiltered ? RowFilter::None : RowFilter::Adaptive, c == kAdaptiveZlib}; }

    Trial(const Plan& plan, const PngWriteOptions& opt, size_t count) : count_(count) {
        const int level = std::clamp(opt.level, 0, 9);
        const bool on = plan.filter == RowFilter::Adaptive && level > 0 && count >= 2 * kTrialPieces;
        zlibToo_ = on && pngHasLibdeflate() && opt.deflater == PngDeflater::Default &&
                   level >= kZlibTrialLowestLevel && level <= kCheckedLevel;
        std::vector<bool> sampled(count, false);
        if (on) {
            jobs_ = 2 * kTrialPieces;
            for (size_t t = 0; t < kTrialPieces; ++t) {
                sample_[t] = (2 * t + 1) * count / (2 * kTrialPieces);
                sampled[sample_[t]] = true;
            }
            tried_.resize(jobs_);
            triedZlib_.resize(kTrialPieces);
        } else {
            choice_.store(plan.filter == RowFilter::None ? kUnfiltered : kAdaptive, std::memory_order_relaxed);
        }
        rest_.reserve(count);
        for (size_t i = 0; i < count; ++i)
            if (!sampled[i]) rest_.push_back(i);
    }

    size_t jobs() const { return jobs_; }
    // The pieces that are not samples, in order.
    const std::vector<size_t>& rest() const { return rest_; }
    Choice chosen() const { return choice_.load(std::memory_order_acquire); }
    // The way to make a piece before the trial has ended: the smallest of the samples made all
    // ways so far (adaptive before any).
    Choice likely() const { return likely_.load(std::memory_order_relaxed); }

    // Trial job `j` on `worker`; false when memory ran out or the rows did not come.
    bool run(size_t j, Worker& worker, std::vector<Piece>& pieces) {
        const size_t t = j / 2;
        SampleSizes& sizes = sizes_[t];
        if (j % 2) {
            if (!worker.run(sample_[t], count_, wayOf(kUnfiltered), tried_[j])) return false;
            sizes.unfiltered = tried_[j].bytes.size();
        } else {
            if (!worker.run(sample_[t], count_, wayOf(kAdaptive), tried_[j])) return false;
            sizes.adaptive = tried_[j].bytes.size();
            sizes.zlibTried = zlibToo_ && tried_[j].rawSize >= kCompressible * tried_[j].bytes.size();
            if (sizes.zlibTried && !worker.run(sample_[t], count_, wayOf(kAdaptiveZlib), triedZlib_[t])) return false;
            sizes.zlib = triedZlib_[t].bytes.size();
        }
        // Two threads completing samples at once may store their guesses in either order:
        // only the time depends on it.
        if (jobsDone_[t].fetch_add(1, std::memory_order_acq_rel) == 1)
            likely_.store(smallestOfSamples(), std::memory_order_relaxed);
        if (ended_.fetch_add(1, std::memory_order_acq_rel) + 1 == jobs_) {
            const Choice c = smallestOfSamples();
            for (size_t s = 0; s < kTrialPieces; ++s)
                pieces[sample_[s]] = std::move(c == kAdaptiveZlib ? triedZlib_[s] : tried_[2 * s + (c == kUnfiltered)]);
            choice_.store(c, std::memory_order_release);
        }
        return true;
    }

private:
    // A sample's sizes each way, written by its jobs before they count themselves done.
    struct SampleSizes {
        size_t adaptive = 0, unfiltered = 0, zlib = 0;
        bool zlibTried = false;
    };

    // The smallest way over the samples made all ways so far (every one, once the trial has
    // ended): zlib only where it was tried on each of them and is smaller by the margin.
    Choice smallestOfSamples() const {
        size_t adaptive = 0, unfiltered = 0, zlib = 0;
        bool zlibEverywhere = zlibToo_;
        for (size_t t = 0; t < kTrialPieces; ++t) {
            if (jobsDone_[t].load(std::memory_order_acquire) < 2) continue;
            adaptive += sizes_[t].adaptive;
            unfiltered += sizes_[t].unfiltered;
            zlib += sizes_[t].zlib;
            zlibEverywhere = zlibEverywhere && sizes_[t].zlibTried;
        }
        if (zlibEverywhere && zlib * 100 <= std::min(adaptive, unfiltered) * kZlibShare) return kAdaptiveZlib;
        return unfiltered < adaptive ? kUnfiltered : kAdaptive;
    }

    const size_t count_;
    bool zlibToo_ = false;
    size_t jobs_ = 0;
    size_t sample_[kTrialPieces] = {};
    std::vector<size_t> rest_;
    std::vector<Piece> tried_;      // job j's piece: even adaptive, odd unfiltered
    std::vector<Piece> triedZlib_;  // sample t through zlib, where tried
    SampleSizes sizes_[kTrialPieces];
    std::atomic<int> jobsDone_[kTrialPieces] = {};
    std::atomic<size_t> ended_{0};
    std::atomic<Choice> choice_{kUndecided};
    std::atomic<Choice> likely_{kAdaptive};
};

Status build(const Bitmap& bm, const PngWriteOptions& opt, int32_t rowsPerPiece, Parts& parts) {
    const int wanted = opt.threads > 0 ? opt.threads : availableCores();
    if (opt.rows && !opt.rows->waitOpened()) return rowsMissing();
    Plan plan;
    Status s = makePlan(bm, plan, size_t(wanted), opt.rows);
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

    // The trial's jobs come first, then the other pieces. A piece taken before the trial has
    // ended is made the likely way, and made again if the trial chose otherwise (at once by
    // the same thread if it had ended by then, else after all the pieces), so that the file
    // never depends on the threads.
    Trial trial(plan, opt, count);
    std::vector<uint8_t> madeAs(count, Trial::kUndecided);
    using Workers = std::unique_ptr<Worker>;  // what a thread keeps, made when first needed
    auto workerFor = [&](Workers& w) -> Worker& {
        if (!w) w = std::make_unique<Worker>(plan, opt, rows);
        return *w;
    };
    auto job = [&](Workers& w, size_t j) {
        Worker& worker = workerFor(w);
        if (j < trial.jobs()) return trial.run(j, worker, parts.pieces);
        const size_t i = trial.rest()[j - trial.jobs()];
        const Trial::Choice chosen = trial.chosen();
        const Trial::Choice made = chosen == Trial::kUndecided ? trial.likely() : chosen;
        if (!worker.run(i, count, Trial::wayOf(made), parts.pieces[i])) return false;
        madeAs[i] = made;
        if (chosen != Trial::kUndecided) return true;
        const Trial::Choice now = trial.chosen();
        if (now == Trial::kUndecided || now == made) return true;
        madeAs[i] = now;
        return worker.run(i, count, Trial::wayOf(now), parts.pieces[i]);
    };
    // Runs jobs 0 .. jobs - 1 of `run` on the threads; false when memory ran out.
    auto runJobs = [&](size_t jobs, auto run) {
        std::atomic<size_t> next{0};
        std::atomic<bool> failed{false};
        auto work = [&]() noexcept {
            try {
                Workers w;
                while (!failed.load(std::memory_order_relaxed)) {
                    const size_t j = next++;
                    if (j >= jobs) break;
                    if (!run(w, j)) failed = true;
                }
            } catch (...) {  // memory
                failed = true;
            }
        };
        onThreads(std::max<size_t>(1, std::min(threads, jobs)), [&](size_t) { work(); });
        return !failed;
    };
    // A load behind the writer that ended early fails the jobs waiting for its rows.
    auto failure = [&]() { return opt.rows && !opt.rows->waitRows(bm.height) ? rowsMissing() : Status::fail(STATUS_NO_MEMORY); };
    if (!runJobs(trial.jobs() + trial.rest().size(), job)) return failure();

    const Trial::Choice chosen = trial.chosen();
    std::vector<size_t> again;  // pieces made another way before the trial ended
    for (size_t i : trial.rest())
        if (madeAs[i] != chosen) again.push_back(i);
    if (!again.empty() &&
        !runJobs(again.size(), [&](Workers& w, size_t j) {
            return workerFor(w).run(again[j], count, Trial::wayOf(chosen), parts.pieces[again[j]]);
        }))
        return failure();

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
