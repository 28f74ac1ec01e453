// Reading PNG through libpng. libpng reports errors by longjmp, so each libpng session runs in a
// function of its own whose state lives in a job record; no C++ object with a destructor is
// created between the setjmp and libpng's calls, and no exception crosses libpng.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include "xwdhost/png.h"
#include "xwdhost/png_writer.h"

namespace xwdhost {
namespace {

struct PngJob {
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[256] = "";
    bool truncated = false;
    bool noMemory = false;
    // reading
    const uint8_t* data = nullptr;
    size_t size = 0, pos = 0;
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0;
    uint64_t maxPixels = kDefaultPixelLimit;
    bool tooLarge = false;
    Bitmap* target = nullptr;      // rows go here as they are decoded
    int srcBits = 0, bits = 0;     // bits of libpng's rows, and of the bitmap's
    PixelData* pixels = nullptr;   // interlaced with srcBits != bits: all rows of rowBytes
    std::vector<png_bytep>* rows = nullptr;  // interlaced: a pointer to each row
    std::vector<uint8_t>* scratch = nullptr;  // one row of rowBytes when srcBits != bits
    Status prepared;
    size_t rowBytes = 0;
    Rgb palette[256];
    int paletteSize = 0;
};

PngJob* jobOf(png_structp png) { return static_cast<PngJob*>(png_get_error_ptr(png)); }

void onError(png_structp png, png_const_charp message) {
    PngJob* job = jobOf(png);
    std::snprintf(job->message, sizeof job->message, "%s", message ? message : "error");
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

void readData(png_structp png, png_bytep out, size_t count) {
    PngJob* job = jobOf(png);
    if (job->size - job->pos < count) {
        job->truncated = true;
        png_error(png, "file ends early");
    }
    std::memcpy(out, job->data + job->pos, count);
    job->pos += count;
}

// Sizes the bitmap and the buffers the rows pass through, outside readPng's frame so that
// its C++ temporaries are gone before libpng may longjmp. False with job->prepared set.
bool prepareTarget(PngJob* job, bool interlaced) {
    try {
        const int32_t w = int32_t(job->width), h = int32_t(job->height);
        job->srcBits = job->colourType == PNG_COLOR_TYPE_PALETTE ||
                               job->colourType == PNG_COLOR_TYPE_GRAY
                           ? (job->bitDepth > 8 ? 8 : job->bitDepth)
                       : job->colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 8 : 32;
        job->bits = job->srcBits == 2 ? 4 : job->srcBits;
        job->prepared = job->target->allocate(w, h, job->bits);
        if (!job->prepared.ok()) return false;
        if (job->rowBytes > job->target->stride && job->srcBits == job->bits) {
            job->prepared = Status::fail(STATUS_BAD_FORMAT, "bad PNG file: unexpected row size");
            return false;
        }
        const bool direct = job->srcBits == job->bits;
        if (!direct) job->scratch->resize(job->rowBytes);
        if (interlaced) {
            // Adam7 passes revisit every row, so rows are kept whole until the last pass.
            if (!direct) job->pixels->resize(job->rowBytes * size_t(h));
            job->rows->resize(size_t(h));
            for (int32_t y = 0; y < h; ++y)
                (*job->rows)[size_t(y)] = direct ? job->target->row(y)
                                                 : job->pixels->data() + size_t(y) * job->rowBytes;
        }
        return true;
    } catch (const std::bad_alloc&) {
        job->prepared = Status::fail(STATUS_NO_MEMORY);
        return false;
    }
}

// A row of srcBits-bit indices widened into the bitmap's row (2-bit greys and palettes to 4).
void widenRow(const PngJob* job, const uint8_t* src, int32_t y) {
    uint8_t* dst = job->target->row(y);
    for (int32_t x = 0; x < int32_t(job->width); ++x)
        packedSet(dst, x, job->bits, packedGet(src, x, job->srcBits));
}

bool readPng(PngJob* job) {
    job->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, job, onError, onWarning);
    if (!job->png) return job->noMemory = true, false;
    job->info = png_create_info_struct(job->png);
    if (!job->info || setjmp(png_jmpbuf(job->png))) {
        png_destroy_read_struct(&job->png, &job->info, nullptr);
        if (!job->message[0]) job->noMemory = true;
        return false;
    }
    png_structp png = job->png;
    png_infop info = job->info;
    // Whatever the header says, libpng's own buffers stay small: rows of at most 2^20 pixels
    // and ancillary chunks of at most 8 MiB.
    png_set_user_limits(png, 1u << 20, 1u << 20);
    png_set_chunk_malloc_max(png, size_t(8) << 20);
    png_set_read_fn(png, job, readData);
    png_read_info(png, info);
    int interlace = 0;
    png_get_IHDR(png, info, &job->width, &job->height, &job->bitDepth, &job->colourType,
                 &interlace, nullptr, nullptr);
    if (uint64_t(job->width) * job->height > job->maxPixels) {
        job->tooLarge = true;
        png_error(png, "image too large");
    }
    switch (job->colourType) {
    case PNG_COLOR_TYPE_PALETTE:
        break;
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        png_set_strip_alpha(png);
        png_set_scale_16(png);
        break;
    default:  // RGB, RGB_ALPHA: to blue, green, red, 0
        png_set_strip_alpha(png);
        png_set_scale_16(png);
        png_set_bgr(png);
        png_set_filler(png, 0, PNG_FILLER_AFTER);
        break;
    }
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    job->rowBytes = png_get_rowbytes(png, info);
    png_colorp plte = nullptr;
    int count = 0;
    if (job->colourType == PNG_COLOR_TYPE_PALETTE && png_get_PLTE(png, info, &plte, &count)) {
        for (int i = 0; i < count && i < 256; ++i)
            job->palette[i] = Rgb{plte[i].red, plte[i].green, plte[i].blue};
        job->paletteSize = count < 256 ? count : 256;
    }
    const bool interlaced = passes > 1;
    if (!prepareTarget(job, interlaced)) png_error(png, "cannot prepare the bitmap");
    const bool direct = job->srcBits == job->bits;
    const int32_t h = int32_t(job->height);
    if (interlaced) {
        png_read_image(png, job->rows->data());
        if (!direct)
            for (int32_t y = 0; y < h; ++y) widenRow(job, (*job->rows)[size_t(y)], y);
    } else {
        // Each row lands in the bitmap as it is decoded: a stream that ends early has touched
        // only the rows it held.
        for (int32_t y = 0; y < h; ++y) {
            if (direct) {
                png_read_row(png, job->target->row(y), nullptr);
            } else {
                png_read_row(png, job->scratch->data(), nullptr);
                widenRow(job, job->scratch->data(), y);
            }
        }
    }
    png_destroy_read_struct(&job->png, &job->info, nullptr);
    return true;
}

Status failure(const PngJob& job) {
    if (!job.prepared.ok()) return job.prepared;
    if (job.tooLarge)
        return Status::fail(STATUS_NO_MEMORY,
                            "image too large: " + std::to_string(job.width) + " x " +
                                std::to_string(job.height) + " pixels, above the limit of " +
                                std::to_string(job.maxPixels) + " pixels");
    if (job.noMemory) return Status::fail(STATUS_NO_MEMORY);
    if (job.truncated) return Status::fail(STATUS_READ_FAILED, "file ends early (PNG data)");
    return Status::fail(STATUS_BAD_FORMAT, std::string("bad PNG file: ") + job.message);
}

}  // namespace

Status decodePng(const uint8_t* data, size_t size, Bitmap& out, const DecodeOptions& options) {
    try {
        PixelData pixels;
        std::vector<png_bytep> rows;
        std::vector<uint8_t> scratch;
        PngJob job;
        job.data = data;
        job.size = size;
        job.maxPixels = options.maxPixels ? options.maxPixels : kDefaultPixelLimit;
        job.target = &out;
        job.pixels = &pixels;
        job.rows = &rows;
        job.scratch = &scratch;
        if (!readPng(&job)) return failure(job);
        const int32_t w = int32_t(job.width), h = int32_t(job.height);
        const int srcBits = job.srcBits, bits = job.bits;
        if (job.colourType == PNG_COLOR_TYPE_PALETTE) {
            const int room = 1 << srcBits;
            out.palette.assign(job.palette, job.palette + std::min(job.paletteSize, room));
            uint32_t top = 0;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) top = std::max(top, out.index(x, y));
            if (out.palette.size() <= top) out.palette.resize(size_t(top) + 1, Rgb{});
        } else if (bits <= 8) {
            const size_t levels = size_t(1) << srcBits;
            for (size_t i = 0; i < levels; ++i)
                out.palette.push_back(grey(uint8_t(i * 255 / (levels - 1))));
        }
        return Status::success();
    } catch (const std::bad_alloc&) {
        return Status::fail(STATUS_NO_MEMORY);
    }
}

}  // namespace xwdhost
