// xwdimage_convert_file and xwdimage_convert_memory: the host's conversion (xwdhost/convert.h,
// the one xwdtool convert runs) behind the C interface, with the library's statuses and words.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "library.h"
#include "xwdhost/convert.h"
#include "xwdhost/formats.h"
#include "xwdhost/status.h"
#include "xwdimage/xwdimage.h"

namespace {

using xwdhost::ConversionRequest;
using xwdhost::ConversionStep;
using xwdhost::FileType;
using xwdhost::Format;
using xwdhost::Status;

int failed(int status, const std::string& why) {
    xwdimage::threadMessage() = why;
    return status;
}

// The row of an xwdimage_file_type other than AUTO; null when it names none.
const Format* formatOfType(int type) {
    // The type less XWDIMAGE_TYPE_XWD is the index, so this order must follow the XWDIMAGE_TYPE_*
    // values without gaps: XWD gives 0 and PAM gives 6. A new type needs its row here and a new
    // upper bound below.
    static const FileType kTypes[] = {FileType::Xwd, FileType::Png, FileType::Pbm, FileType::Pgm,
                                      FileType::Ppm, FileType::Pnm, FileType::Pam};
    if (type < XWDIMAGE_TYPE_XWD || type > XWDIMAGE_TYPE_PAM) return nullptr;
    return &xwdhost::formatOf(kTypes[type - XWDIMAGE_TYPE_XWD]);
}

// The options checked into a request; XWDIMAGE_OK or XWDIMAGE_E_ARGUMENT with `why`.
// `outputPath` (null for memory) gives the output type when the options leave it to the name.
int requestFrom(const xwdimage_convert_options* given, const char* outputPath,
                ConversionRequest& r, std::string& why) {
    xwdimage_convert_options o;
    xwdimage_convert_options_init(&o);
    if (given) o = *given;
    // An explicit type wins over the extension, so out.png with output_type set to PPM is written
    // as PPM. A conversion in memory has no name to fall back on.
    if (o.output_type != XWDIMAGE_TYPE_AUTO) {
        r.outputType = formatOfType(o.output_type);
        if (!r.outputType) {
            why = "unknown output type " + std::to_string(o.output_type);
            return XWDIMAGE_E_ARGUMENT;
        }
    } else if (outputPath) {
        r.outputType = xwdhost::formatOfPath(outputPath);
        if (!r.outputType) {
            why = std::string(outputPath) + ": cannot tell the output type from the name (use " +
                  xwdhost::extensionList(".") + ", or set output_type)";
            return XWDIMAGE_E_ARGUMENT;
        }
    } else {
        why = "a conversion in memory needs output_type";
        return XWDIMAGE_E_ARGUMENT;
    }
    if (o.input_type != XWDIMAGE_TYPE_AUTO) {
        r.inputType = formatOfType(o.input_type);
        if (!r.inputType) {
            why = "unknown input type " + std::to_string(o.input_type);
            return XWDIMAGE_E_ARGUMENT;
        }
    }
    // outputType cannot be null here, as each branch above either set it or returned. XWD settings
    // given with another output are refused rather than dropped, even generation 11, which is what
    // 0 selects for XWD.
    const bool toXwd = r.outputType->type == FileType::Xwd;
    if (!toXwd && (o.generation != 0 || o.bits_per_pixel != 0)) {
        why = "generation and bits_per_pixel apply to XWD output only";
        return XWDIMAGE_E_ARGUMENT;
    }
    if (o.generation != 0 && o.generation != 11 && o.generation != 10) {
        why = "generation must be 11 or 10, not " + std::to_string(o.generation);
        return XWDIMAGE_E_ARGUMENT;
    }
    const int b = o.bits_per_pixel;
    if (b != 0 && b != 1 && b != 4 && b != 8 && b != 16 && b != 24 && b != 32) {
        why = "bits_per_pixel must be 0, 1, 4, 8, 16, 24 or 32, not " + std::to_string(b);
        return XWDIMAGE_E_ARGUMENT;
    }
    if (o.compression < 0 || o.compression > 9) {
        why = "compression must be 0 to 9, not " + std::to_string(o.compression);
        return XWDIMAGE_E_ARGUMENT;
    }
    if (o.threads < 0) {
        why = "threads must be 0 (every core) or more, not " + std::to_string(o.threads);
        return XWDIMAGE_E_ARGUMENT;
    }
    r.write.format = o.generation == 10 ? FORMAT_XWD_X10 : FORMAT_XWD_X11;
    r.write.bpp = b;
    r.write.compression = o.compression;
    r.write.threads = o.threads;
    r.decode.maxPixels = o.max_pixels;
    return XWDIMAGE_OK;
}

// The library's status of a failed conversion: the input's failures as an open or a decode
// reports them, the output's as a write does; the pixel limit as XWDIMAGE_E_TOO_LARGE.
int statusOf(const Status& st, ConversionStep step) {
    // With position 0, rfind can match only at the start, so this is a prefix test. It ties the
    // status to the host's wording: if those words change, an image over the limit comes back as
    // XWDIMAGE_E_NO_MEMORY.
    if (st.code == STATUS_NO_MEMORY && st.detail.rfind("image too large", 0) == 0)
        return XWDIMAGE_E_TOO_LARGE;
    // One host code means different things by step: STATUS_BAD_FORMAT becomes XWDIMAGE_E_NOT_XWD
    // when opening, XWDIMAGE_E_UNSUPPORTED when reading and XWDIMAGE_E_FAILED when writing.
    const xwdimage::Stage stage = step == ConversionStep::Open   ? xwdimage::Stage::Info
                                  : step == ConversionStep::Read ? xwdimage::Stage::Load
                                                                 : xwdimage::Stage::Save;
    return xwdimage::statusFrom(st.code, stage);
}

// Runs the request; on failure the words name the input or the output.
int run(const ConversionRequest& r, const std::string& inputLabel, const std::string& outputLabel) {
    const xwdimage::ModuleState& ms = xwdimage::moduleState();
    if (!ms.ok) return failed(XWDIMAGE_E_MODULE, ms.message);
    // convertFile can change this, and it is read only after a failure. Starting at Open means
    // that a failure which leaves it untouched is put down to the input.
    ConversionStep step = ConversionStep::Open;
    const Status st = xwdhost::convertFile(r, step);
    if (st.ok()) return XWDIMAGE_OK;
    const std::string& label = step == ConversionStep::Write ? outputLabel : inputLabel;
    return failed(statusOf(st, step), label + ": " + xwdhost::describe(st));
}

// Keeps exceptions from crossing the C interface, whose callers may have no way to catch them. The
// body's own status passes through, bad_alloc becomes XWDIMAGE_E_NO_MEMORY and the rest
// XWDIMAGE_E_FAILED.
template <typename F>
int guarded(F&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return failed(XWDIMAGE_E_NO_MEMORY, "out of memory");
    } catch (...) {
        return failed(XWDIMAGE_E_FAILED, "unexpected failure");
    }
}

// The host takes "-" for standard input or output; here every name is a file's.
std::string fileName(const char* path) { return std::strcmp(path, "-") == 0 ? "./-" : path; }

}  // namespace

extern "C" {

// Compression is set apart because 0 is a valid level and cannot also stand for the default, as it
// does for generation. Options given by the caller are taken whole, so a struct that is merely
// zeroed asks for level 0.
void xwdimage_convert_options_init(xwdimage_convert_options* options) {
    if (!options) return;
    std::memset(options, 0, sizeof *options);
    options->compression = xwdhost::PngWriteOptions::kDefaultLevel;
}

// Builds the request from the options and the output's name, then runs it. The words of an earlier
// failure are cleared first, so none remain on this thread after a success.
int xwdimage_convert_file(const char* input, const char* output,
                          const xwdimage_convert_options* options) {
    xwdimage::threadMessage().clear();
    if (!input || !*input) return failed(XWDIMAGE_E_ARGUMENT, "no input file name");
    if (!output || !*output) return failed(XWDIMAGE_E_ARGUMENT, "no output file name");
    return guarded([&] {
        ConversionRequest r;
        std::string why;
        const int rc = requestFrom(options, output, r, why);
        if (rc != XWDIMAGE_OK) return failed(rc, why);
        r.input = fileName(input);
        r.output = fileName(output);
        // The labels keep the caller's spelling, so a failure on a file called - is reported as -
        // and not as ./-.
        return run(r, input, output);
    });
}

// Runs the same kind of request with vectors in place of both files. The result pointer and size
// are reset before the remaining checks, so a later failure leaves null and 0. On success the
// caller owns the block and releases it with xwdimage_free.
int xwdimage_convert_memory(const void* data, size_t size, const xwdimage_convert_options* options,
                            void** out, size_t* outSize) {
    xwdimage::threadMessage().clear();
    if (!out || !outSize) return failed(XWDIMAGE_E_ARGUMENT, "no place for the result");
    *out = nullptr;
    *outSize = 0;
    if (!data && size) return failed(XWDIMAGE_E_ARGUMENT, "no input data");
    return guarded([&] {
        ConversionRequest r;
        std::string why;
        const int rc = requestFrom(options, nullptr, r, why);
        if (rc != XWDIMAGE_OK) return failed(rc, why);
        const uint8_t* bytes = static_cast<const uint8_t*>(data);
        std::vector<uint8_t> input(bytes, bytes + size);
        std::vector<uint8_t> result;
        r.input = "input";
        r.inputBytes = &input;
        r.outputBytes = &result;
        const int st = run(r, "input in memory", "output in memory");
        if (st != XWDIMAGE_OK) return st;
        // malloc(0) may return null, which the next line would take for a lack of memory. One byte
        // gives an empty result a real pointer, with the size still 0.
        void* copy = std::malloc(result.empty() ? 1 : result.size());
        if (!copy) return failed(XWDIMAGE_E_NO_MEMORY, "out of memory");
        if (!result.empty()) std::memcpy(copy, result.data(), result.size());
        *out = copy;
        *outSize = result.size();
        return XWDIMAGE_OK;
    });
}

}  // extern "C"
