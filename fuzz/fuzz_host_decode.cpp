// fuzz_host_decode: the input bytes are a PNG or Netpbm file for the host's own readers
// (decodePng, decodeNetpbm), each given every input. A decode either fails with one of the
// readers' statuses and words saying why, or gives a bitmap whose geometry holds together and
// whose indices all name palette entries. A small decoded picture is then written again (PNG,
// and PAM, which picks its form by content) and read back: both must give the same colours.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "xwdhost/imageio.h"

namespace {

[[noreturn]] void fail(const char* reader, const char* what) {
    std::fprintf(stderr, "fuzz_host_decode: %s: %s\n", reader, what);
    std::abort();
}

void require(bool condition, const char* reader, const char* what) {
    if (!condition) fail(reader, what);
}

// Pixels decoded at most for the round trip (it encodes and decodes twice).
constexpr int64_t kRoundTripPixels = 1 << 16;
// Below the default so that a picture the input cannot fill stays cheap under ASan; the
// default limit has its own tests.
constexpr uint64_t kFuzzPixelLimit = uint64_t(1) << 24;

void checkStatus(const xwdhost::Status& s, const char* reader) {
    switch (s.code) {
        case STATUS_SUCCESS: return;
        case STATUS_BAD_FORMAT:
        case STATUS_READ_FAILED:
        case STATUS_NO_MEMORY:
        case STATUS_BAD_BITS_PER_PIXEL:
            require(!s.detail.empty() || s.code == STATUS_NO_MEMORY, reader,
                    "a refusal without words");
            return;
        default:
            std::fprintf(stderr, "status %d (%s)\n", s.code, s.detail.c_str());
            fail(reader, "a status outside the readers' own");
    }
}

void checkBitmap(const xwdhost::Bitmap& b, const char* reader) {
    require(b.width > 0 && b.height > 0, reader, "an empty picture decoded");
    require(b.bitsPerPixel == 1 || b.bitsPerPixel == 4 ||
                b.bitsPerPixel == 8 || b.bitsPerPixel == 32,
            reader, "bits per pixel");
    require(b.stride == xwdhost::paddedStride(b.width, b.bitsPerPixel), reader, "stride");
    require(b.data.size() == size_t(b.height) * b.stride, reader, "pixel bytes");
    if (!b.indexed()) {
        require(b.palette.empty(), reader, "a palette on a colour bitmap");
        return;
    }
    require(!b.palette.empty() && b.palette.size() <= (size_t(1) << b.bitsPerPixel), reader,
            "palette size");
    if (int64_t(b.width) * b.height > kRoundTripPixels) return;
    for (int32_t y = 0; y < b.height; ++y)
        for (int32_t x = 0; x < b.width; ++x)
            require(b.index(x, y) < b.palette.size(), reader, "an index past the palette");
}

bool sameColours(const xwdhost::Bitmap& a, const xwdhost::Bitmap& b) {
    if (a.width != b.width || a.height != b.height) return false;
    for (int32_t y = 0; y < a.height; ++y)
        for (int32_t x = 0; x < a.width; ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) return false;
    return true;
}

void roundTrip(const xwdhost::Bitmap& b, const char* reader) {
    if (int64_t(b.width) * b.height > kRoundTripPixels) return;
    std::vector<uint8_t> bytes;
    xwdhost::Bitmap again;
#ifdef XWD_WITH_PNG
    require(xwdhost::encodePng(b, bytes).ok(), reader, "encodePng of a decoded bitmap");
    require(xwdhost::decodePng(bytes.data(), bytes.size(), again).ok(), reader,
            "decodePng of our own PNG");
    require(sameColours(b, again), reader, "PNG round trip changed a colour");
#endif
    bytes.clear();
    again = xwdhost::Bitmap{};
    require(xwdhost::encodeNetpbm(b, xwdhost::FileType::Pam, bytes).ok(), reader,
            "encodeNetpbm of a decoded bitmap");
    require(xwdhost::decodeNetpbm(bytes.data(), bytes.size(), again).ok(), reader,
            "decodeNetpbm of our own PAM");
    require(sameColours(b, again), reader, "PAM round trip changed a colour");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        xwdhost::Bitmap b;
        const xwdhost::Status s = xwdhost::decodeNetpbm(data, size, b);
        checkStatus(s, "decodeNetpbm");
        if (s.ok()) {
            checkBitmap(b, "decodeNetpbm");
            roundTrip(b, "decodeNetpbm");
        }
    }
#ifdef XWD_WITH_PNG
    {
        xwdhost::Bitmap b;
        xwdhost::DecodeOptions options;
        options.maxPixels = kFuzzPixelLimit;
        const xwdhost::Status s = xwdhost::decodePng(data, size, b, options);
        checkStatus(s, "decodePng");
        if (s.ok()) {
            checkBitmap(b, "decodePng");
            roundTrip(b, "decodePng");
        }
    }
#endif
    return 0;
}
