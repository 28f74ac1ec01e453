// The PNG writer's deflate stage: pieces deflated one by one, every one but the last continued,
// joined end to end, must be one raw deflate stream that zlib's inflate decodes to the pieces'
// bytes in order, and ends where the stream ends. Pieces of every size from a byte up, so that
// libdeflate's pieces come in one block and in several, and their last bytes leave every count
// of unused bits (the two ways of appending the stored block).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "stages.h"

namespace {

using xwdhost::pngwrite::PieceEnd;
using xwdhost::pngwrite::RowFilter;

// zlib's inflate of a whole raw deflate stream; false when it is not one, or has bytes after
// its end.
bool inflateAll(const std::vector<uint8_t>& stream, size_t expected, std::vector<uint8_t>& out,
                std::string& why) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return why = "inflateInit2", false;
    out.assign(expected + 1, 0);
    z.next_in = const_cast<uint8_t*>(stream.data());
    z.avail_in = uInt(stream.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int ret = inflate(&z, Z_FINISH);
    const bool ended = ret == Z_STREAM_END && z.avail_in == 0;
    if (!ended) why = std::string("inflate: ") + (z.msg ? z.msg : std::to_string(ret));
    out.resize(z.total_out);
    inflateEnd(&z);
    return ended;
}

// Two pieces, the first `sa` bytes of `a` (continued) and of `b` (final), joined: one stream that
// inflates to `first` then `second`.
void expectJoined(const std::vector<uint8_t>& a, size_t sa, const std::vector<uint8_t>& b, size_t sb,
                  const std::vector<uint8_t>& first, const std::vector<uint8_t>& second, const std::string& what) {
    std::vector<uint8_t> stream(a.begin(), a.begin() + long(sa));
    stream.insert(stream.end(), b.begin(), b.begin() + long(sb));
    std::vector<uint8_t> want = first;
    want.insert(want.end(), second.begin(), second.end());
    std::vector<uint8_t> got;
    std::string why;
    EXPECT_TRUE(inflateAll(stream, want.size(), got, why)) << what << ": " << why;
    EXPECT_TRUE(got == want) << what << ": other bytes";
}

// Bytes of several kinds: noise, runs, a ramp, text-like, so that blocks end in many ways.
std::vector<uint8_t> content(size_t n, unsigned kind, std::mt19937& rng) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        switch (kind % 4) {
        case 0: v[i] = uint8_t(rng()); break;
        case 1: v[i] = uint8_t(i / 97 % 3); break;
        case 2: v[i] = uint8_t(i + rng() % 2); break;
        default: v[i] = uint8_t("the quick brown fox "[rng() % 20]); break;
        }
    }
    return v;
}

template <typename Deflater>
void checkJoins(Deflater& d, const char* name) {
    std::mt19937 rng(157);
    std::vector<size_t> sizes;
    for (size_t n = 1; n <= 300; ++n) sizes.push_back(n);
    for (size_t n : {1000, 4099, 65536, 200003, 700001}) sizes.push_back(n);
    for (size_t k = 0; k < sizes.size(); ++k) {
        // Two pieces: the first continued, the second final.
        const std::vector<uint8_t> first = content(sizes[k], unsigned(k), rng);
        const std::vector<uint8_t> second = content(1 + k % 37, unsigned(k + 1), rng);
        std::vector<uint8_t> a, b;
        const size_t sa = d.deflate(first.data(), first.size(), PieceEnd::Continued, a, 0);
        const size_t sb = d.deflate(second.data(), second.size(), PieceEnd::Final, b, 0);
        ASSERT_GT(sa, 0u) << name << ", " << first.size() << " bytes";
        ASSERT_GT(sb, 0u) << name;
        expectJoined(a, sa, b, sb, first, second,
                     std::string(name) + ", a piece of " + std::to_string(first.size()) + " bytes (kind " +
                         std::to_string(k % 4) + ")");
    }
}

TEST(HostPngDeflate, ZlibPiecesJoin) {
    for (int level : {1, 7, 9}) {
        xwdhost::pngwrite::ZlibDeflater d(level, RowFilter::Adaptive);
        checkJoins(d, ("zlib level " + std::to_string(level)).c_str());
    }
}

// A zlib piece given the bytes before it as a dictionary refers back into them: the joined
// stream still inflates to the pieces' bytes, and a piece that repeats noise from 10,000 to
// 30,000 bytes back takes a small fraction of its size. Only the last 32 KiB of a longer
// dictionary are the window, so those must be the ones kept.
TEST(HostPngDeflate, ZlibPieceRefersIntoItsDictionary) {
    std::mt19937 rng(113);
    const std::vector<uint8_t> first = content(50000, 0, rng);  // noise
    const std::vector<uint8_t> second(first.end() - 30000, first.end() - 10000);
    for (int level : {1, 6, 7, 9}) {
        xwdhost::pngwrite::ZlibDeflater d(level, RowFilter::Adaptive);
        std::vector<uint8_t> a, b, alone;
        const size_t sa = d.deflate(first.data(), first.size(), PieceEnd::Continued, a, 0);
        const size_t sb = d.deflate(second.data(), second.size(), PieceEnd::Final, b, 0, first.data(), first.size());
        const size_t sAlone = d.deflate(second.data(), second.size(), PieceEnd::Final, alone, 0);
        ASSERT_GT(sa, 0u) << "level " << level;
        ASSERT_GT(sb, 0u) << "level " << level;
        EXPECT_LT(sb * 20, sAlone) << "level " << level << ": " << sb << " bytes with the dictionary";
        expectJoined(a, sa, b, sb, first, second, "level " + std::to_string(level));
    }
}

#ifdef XWD_HAVE_LIBDEFLATE
TEST(HostPngDeflate, LibdeflatePiecesJoin) {
    for (int level : {1, 7, 9}) {
        xwdhost::pngwrite::LibdeflateDeflater d(level);
        checkJoins(d, ("libdeflate level " + std::to_string(level)).c_str());
    }
}
#endif

}  // namespace
