// Pipes that go on past their image: readStream stops where the image's own header says it
// ends (XWD header, colour map and planes; raw Netpbm header and samples; plain Netpbm samples
// counted; PNG up to IEND), whatever follows and however long it goes on; headers that ask
// for more than the pixel limit allows are refused before their bytes are read. The expected
// bytes are each image as it was built, and the trailers never end.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "xwdhost/host.h"
#include "xwdhost/imageio.h"
#include "xwdhost/input.h"

namespace {

using namespace xwdhost;
using Bytes = std::vector<uint8_t>;

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes text(const char* s, size_t n) { return Bytes(s, s + n); }
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

Bytes pngChunk(const char* type, const Bytes& data) {
    Bytes c(8);
    put32(c, 0, uint32_t(data.size()));
    std::memcpy(c.data() + 4, type, 4);
    c = c + data;
    const uLong crc = crc32(0, c.data() + 4, uInt(c.size() - 4));
    c.resize(c.size() + 4);
    put32(c, c.size() - 4, uint32_t(crc));
    return c;
}

// A 3 x 2 grey PNG made by hand: IHDR, a text chunk, the rows in two IDAT chunks, IEND.
Bytes handPng() {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes ihdr(13, 0);
    put32(ihdr, 0, 3);
    put32(ihdr, 4, 2);
    ihdr[8] = 8;  // 8-bit grey
    const Bytes raw = {0, 10, 20, 30, 0, 40, 50, 60};
    Bytes z(64);
    uLongf zsize = z.size();
    compress2(z.data(), &zsize, raw.data(), raw.size(), 9);
    z.resize(zsize);
    const Bytes first(z.begin(), z.begin() + 5), rest(z.begin() + 5, z.end());
    return png + pngChunk("IHDR", ihdr) + pngChunk("tEXt", text("Comment\0IEND", 12)) +
           pngChunk("IDAT", first) + pngChunk("IDAT", rest) + pngChunk("IEND", {});
}

// Writes `head`, then `trailer` over and over, into a pipe until the reader closes it.
class EndlessPipe {
public:
    EndlessPipe(Bytes head, Bytes trailer) : head_(std::move(head)), trailer_(std::move(trailer)) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        reader_ = fdopen(fds[0], "rb");
        writer_ = std::thread([this, fd = fds[1]] {
            bool open = put(fd, head_);
            while (open && !trailer_.empty()) open = put(fd, trailer_);
            close(fd);
        });
    }
    ~EndlessPipe() {
        std::fclose(reader_);
        writer_.join();
    }
    std::FILE* reader() { return reader_; }

private:
    static bool put(int fd, const Bytes& b) {
        size_t at = 0;
        while (at < b.size()) {
            const ssize_t n = write(fd, b.data() + at, b.size() - at);
            if (n <= 0) return false;  // EPIPE: the reader has gone
            at += size_t(n);
        }
        return true;
    }
    Bytes head_, trailer_;
    std::FILE* reader_ = nullptr;
    std::thread writer_;
};

class HostStreamExtent : public ::testing::Test {
protected:
    static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }
};

struct Case {
    std::string name;
    Bytes image;
    Bytes trailer;    // repeated without end
    size_t keep = 0;  // headerOnly: the bytes kept (0: the whole image)
    bool headerOnly = false;
};

std::vector<Case> cases() {
    const Bytes zeros(4096, 0);
    std::vector<Case> out;
    for (const char* name : {"xvfb/xvfb_d24_root.xwd", "xvfb/xvfb_d15_win_xy.xwd", "x10/x10_z4_pal16.xwd",
                             "xvfb/xvfb_d8_root.xwd"}) {
        const std::string path = std::string(HOST_CORPUS_DIR) + "/" + name;
        const Bytes bytes = readWhole(path);
        EXPECT_GT(bytes.size(), 100u) << "missing corpus file " << path;
        out.push_back({name, bytes, zeros});
        out.push_back({std::string(name) + " then itself", bytes, bytes});
    }
    out.push_back({"raw PPM", text("P6\n3 2\n255\n") + Bytes(18, 7), zeros});
    out.push_back({"raw PGM 16-bit", text("P5 3 2 65535\n") + Bytes(12, 200), text("P5 3 2 65535\n")});
    out.push_back({"raw PBM", text("P4\n# a comment\n11 2\n") + Bytes(4, 0xa5), zeros});
    out.push_back({"PAM", text("P7\nWIDTH 2\n#c\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n") + Bytes(6, 9),
                   zeros});
    out.push_back({"plain PBM without spaces", text("P1\n5 2\n0101010101"), text("1")});
    out.push_back({"plain PGM", text("P2 2 2 255\n1 2 3 255"), text(" 9")});
    out.push_back({"plain PPM with comments", text("P3\n1 1\n# c\n255\n1 # c\n2\n3"), text("\n4")});
    // 300,000 plain samples: read in blocks and counted once each (read a byte at a time and
    // counted again at each, as the fuzzer found, this takes hours and meets the timeout).
    std::string many = "P2 1000 300 255\n";
    for (int i = 0; i < 300000; ++i) many += i % 2 ? "7 " : "255\n";
    out.push_back({"plain PGM of 300,000 samples", text(many.substr(0, many.size() - 1)), text(" 1")});
    out.push_back({"PNG", handPng(), zeros});
    out.push_back({"PNG then itself", handPng(), handPng()});
    // Header only: header_size and the colour map (ncolors entries of 12 bytes).
    const Bytes x11 = readWhole(std::string(HOST_CORPUS_DIR) + "/xvfb/xvfb_d24_root.xwd");
    const size_t headerSize = size_t(x11[3]) | size_t(x11[2]) << 8;
    const size_t ncolors = size_t(x11[79]) | size_t(x11[78]) << 8;
    EXPECT_EQ(ncolors, 256u);
    out.push_back({"XWD header only", x11, zeros, headerSize + 12 * ncolors, true});
    out.push_back({"PGM header only", text("P5 3 2 255\n") + Bytes(6, 1), zeros, 11, true});
    out.push_back({"PNG header only", handPng(), zeros, 33, true});
    return out;
}

TEST_F(HostStreamExtent, EndsWhereTheHeaderSays) {
    for (const Case& c : cases()) {
        EndlessPipe pipe(c.image, c.trailer);
        Bytes got;
        FileType type = FileType::Unknown;
        StreamOptions options;
        options.headerOnly = c.headerOnly;
        const Status st = readStream(pipe.reader(), got, &type, options);
        ASSERT_TRUE(st.ok()) << c.name << ": " << describe(st);
        const Bytes want(c.image.begin(), c.image.begin() + std::ptrdiff_t(c.keep ? c.keep : c.image.size()));
        EXPECT_EQ(got.size(), want.size()) << c.name;
        EXPECT_TRUE(got == want) << c.name;
    }
}

// What was read decodes as the image alone does, and a stream that ends early still fails
// as the file does.
TEST_F(HostStreamExtent, WhatWasReadDecodesAsTheImage) {
    for (const Case& c : cases()) {
        if (c.headerOnly) continue;
        EndlessPipe pipe(c.image, c.trailer);
        Bytes got;
        ASSERT_TRUE(readStream(pipe.reader(), got).ok()) << c.name;
        MemoryInput fromPipe, alone;
        ASSERT_TRUE(fromPipe.open(got, "pipe").ok());
        ASSERT_TRUE(alone.open(c.image, "alone").ok());
        Bitmap a, b;
        const Status sa = readImage(alone, a), sb = readImage(fromPipe, b);
        EXPECT_EQ(sb.code, sa.code) << c.name << ": " << describe(sb);
        if (sa.ok() && sb.ok()) {
            EXPECT_TRUE(hosttest::samePixels(a, b)) << c.name;
        }
    }
    const Bytes cut = text("P6\n3 2\n255\n") + Bytes(10, 7);
    EndlessPipe pipe(cut, {});
    Bytes got;
    ASSERT_TRUE(readStream(pipe.reader(), got).ok());
    EXPECT_TRUE(got == cut);
}

// Headers that ask for more than the pixel limit allows, followed by zeros without end: refused
// at once with the reason, not read on.
TEST_F(HostStreamExtent, HeadersAskingTooMuchAreRefusedBeforeTheirBytes) {
    Bytes x11(100, 0);
    auto x11With = [&](uint32_t width, uint32_t height, uint32_t bytesPerLine) {
        const uint32_t fields[25] = {100, 7, 2, 24, width, height, 0, 0, 32, 0, 32, 32, bytesPerLine,
                                     4, 0xff0000, 0xff00, 0xff, 8, 0, 0, width, height, 0, 0, 0};
        for (int i = 0; i < 25; ++i) put32(x11, size_t(i) * 4, fields[i]);
        return x11;
    };
    struct Refusal {
        const char* name;
        Bytes head;
        uint64_t maxPixels;
        int32_t code;
        std::string detail;  // by hand
    };
    Bytes ihdr(13, 0);
    put32(ihdr, 0, 4);
    put32(ihdr, 4, 4);
    ihdr[8] = 8;
    const Bytes pngHead = Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'} + pngChunk("IHDR", ihdr);
    const Refusal refusals[] = {
        {"XWD 16384 x 16384", x11With(16384, 16384, 65536), 0, STATUS_NO_MEMORY,
         "image too large: 16384 x 16384 pixels, above the limit of 134217728 pixels"},
        {"XWD of 8 x 8 with lines of 2^30 bytes", x11With(8, 8, uint32_t(1) << 30), 0, STATUS_NO_MEMORY,
         "input too large: its header asks for 8589934692 bytes, above the 2214592512 that the "
         "pixel limit allows a stream"},
        {"PGM above --limit-pixels", text("P5 100 100 255\n"), 9999, STATUS_NO_MEMORY,
         "image too large: 100 x 100 pixels, above the limit of 9999 pixels"},
        {"PNG above the limit", pngHead, 15, STATUS_NO_MEMORY,
         "image too large: 4 x 4 pixels, above the limit of 15 pixels"},
    };
    for (const Refusal& r : refusals) {
        EndlessPipe pipe(r.head, Bytes(65536, 0));
        Bytes got;
        StreamOptions options;
        options.maxPixels = r.maxPixels;
        const Status st = readStream(pipe.reader(), got, nullptr, options);
        EXPECT_EQ(st.code, r.code) << r.name << ": " << describe(st);
        EXPECT_EQ(st.detail, r.detail) << r.name;
        EXPECT_TRUE(got.empty()) << r.name;
    }
    // Chunks that never reach IEND: read up to the stream's limit (16 bytes a pixel and 64 MiB),
    // then refused.
    Bytes chunks;
    for (int i = 0; i < 4096; ++i) chunks = chunks + pngChunk("tEXt", text("Comment\0x", 9));
    EndlessPipe pipe(pngHead, chunks);
    Bytes got;
    StreamOptions options;
    options.maxPixels = 16;
    const Status st = readStream(pipe.reader(), got, nullptr, options);
    EXPECT_EQ(st.code, STATUS_NO_MEMORY);
    EXPECT_EQ(st.detail, "input too large: no end of the image in the first 67109120 bytes, the most "
                         "that the pixel limit allows a stream");
}

}  // namespace
