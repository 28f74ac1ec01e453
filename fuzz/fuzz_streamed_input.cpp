// fuzz_streamed_input: an XWD image arriving through a pipe while the module already reads it,
// as xwdtool's conversions read standard input (StreamOptions::overlap: the rest of the stream
// read on a thread of its own into a block of the header's size, the kernel's source file
// waiting for the bytes each read needs). A writer thread feeds the input in pieces whose
// sizes and pauses come from the input itself, so the module's reads meet the stream at every
// point of its header, colour map and planes.
//
// Checks: the same status, and when it loads the same bitmap, as the same bytes give from a
// disk file (with the length check a conversion makes after a failed load); the stream's own
// verdict is success (the writer never fails); leaks are LeakSanitizer's.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "disk_copy.h"
#include "xwdhost/decode_limits.h"
#include "xwdhost/host.h"
#include "xwdhost/image_probe.h"
#include "xwdhost/input.h"

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_streamed_input: %s\n", what);
    std::abort();
}

// Pictures above this many pixels are refused by the stream's pixel limit and by the disk
// decode's alike; an instrumented build would take longer than libFuzzer's timeout to fill
// the 2^28 pixels a header may claim.
constexpr uint64_t kMaxPixels = uint64_t(1) << 22;

xwdhost::DecodeOptions limit() {
    xwdhost::DecodeOptions options;
    options.maxPixels = kMaxPixels;
    return options;
}

// The refusals a stream makes from its header alone, before the bytes that a disk file's load
// would find missing or faulty: the pixel limit's, and the cap on a stream's bytes.
bool aboveLimit(const xwdhost::Status& s) {
    return s.detail.rfind("image too large: ", 0) == 0 || s.detail.rfind("input too large: ", 0) == 0;
}

// What a conversion does with an XWD input once it is open: fltInfo, fltLoad, and after a
// failed load the length check, whose "file ends early" is the words a user sees.
xwdhost::Status loadAsConversion(const std::string& name, xwdhost::Bitmap& out,
                                 xwdhost::Input* streamed) {
    ImageInfo inf{};
    xwdhost::Status st = xwdhost::info(name, inf);
    if (st.ok()) {
        if (uint64_t(uint32_t(inf.width)) * uint64_t(uint32_t(inf.height)) > kMaxPixels)
            return xwdhost::checkPixelLimit(uint32_t(inf.width), uint32_t(inf.height), limit());
        st = xwdhost::load(name, inf, out, xwdhost::Progress{}, false);
    }
    if (streamed) {
        const xwdhost::Status stream = streamed->finishStream();
        if (!stream.ok()) fail("the stream failed, yet its writer never does");
    }
    if (st.ok()) return st;
    const xwdhost::Status length = xwdhost::checkXwdLength(name);
    return length.ok() ? st : length;
}

// Writes `data` into `fd` in pieces of 1 to 4096 bytes, chosen from the input, yielding after
// some of them; stops when the reader has gone (EPIPE).
void feed(int fd, const uint8_t* data, size_t size) {
    uint32_t state = 2166136261u;
    for (size_t i = 0; i < std::min<size_t>(size, 64); ++i) state = (state ^ data[i]) * 16777619u;
    for (size_t at = 0; at < size;) {
        state = state * 1103515245u + 12345u;
        const size_t piece = std::min<size_t>(size - at, 1 + (state >> 8) % 4096);
        const ssize_t w = ::write(fd, data + at, piece);
        if (w <= 0) break;
        at += size_t(w);
        if (state & 0x10000u) std::this_thread::yield();
    }
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::signal(SIGPIPE, SIG_IGN);  // the reader stops at the image's end
    const xwdhost::Status s = xwdhost::loadModule();
    if (!s.ok()) {
        std::fprintf(stderr, "fuzz_streamed_input: the module does not load: %s\n",
                     xwdhost::describe(s).c_str());
        std::exit(2);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Other types are read whole before anything decodes them (fuzz_memory_input).
    if (xwdhost::detectType(data, size) != xwdhost::FileType::Xwd) return 0;

    static const std::string path = fuzzdisk::copyPath("fuzz_streamed_input", ".xwd");
    if (!fuzzdisk::write(path, data, size)) fail("cannot write the disk copy");
    xwdhost::Bitmap fromDisk;
    const xwdhost::Status disk = loadAsConversion(path, fromDisk, nullptr);

    int fds[2];
    if (pipe(fds) != 0) fail("pipe");
    std::thread writer(feed, fds[1], data, size);
    xwdhost::Bitmap fromStream;
    xwdhost::Status stream;
    bool wasStreamed = false;
    {
        xwdhost::Input in;
        xwdhost::StreamOptions options;
        options.overlap = true;
        options.maxPixels = kMaxPixels;
        stream = in.open("/dev/fd/" + std::to_string(fds[0]), options);
        ::close(fds[0]);  // the input holds its own descriptor of the pipe
        if (stream.ok()) {
            wasStreamed = in.streamed();
            stream = loadAsConversion(in.kernelName(), fromStream, wasStreamed ? &in : nullptr);
        }
    }
    writer.join();

    // A header above a limit: the stream refuses it before its bytes are read, where the disk
    // copy may first find another fault.
    if (aboveLimit(stream) || aboveLimit(disk)) return 0;
    if (stream.code != disk.code) {
        std::fprintf(stderr, "stream%s: %d (%s), disk: %d (%s)\n", wasStreamed ? " (streamed)" : "",
                     stream.code, stream.detail.c_str(), disk.code, disk.detail.c_str());
        fail("a stream and a disk file with the same bytes load differently");
    }
    if (stream.ok() &&
        !(fromDisk.width == fromStream.width && fromDisk.height == fromStream.height &&
          fromDisk.bitsPerPixel == fromStream.bitsPerPixel && fromDisk.bottomUp == fromStream.bottomUp &&
          fromDisk.palette == fromStream.palette && fromDisk.data == fromStream.data))
        fail("a stream and a disk file with the same bytes give other pixels");
    return 0;
}
