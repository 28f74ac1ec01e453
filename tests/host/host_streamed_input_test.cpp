// XWD images read from a FIFO while their bytes still arrive: the module's load waits for the
// bytes it reads, whatever its order of reads (colour maps, planes), and a stream that ends
// early fails as a short file does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "xwd_builder.h"
#include "xwdhost/host.h"
#include "xwdhost/image_probe.h"
#include "xwdhost/input.h"

namespace {

using namespace xwdhost;
using testing_xwd::Bytes;

class HostStreamedInput : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/xwd_streamed_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        fifo_ = dir_ + "/in.fifo";
        ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
        // The reader stops at the image's end or at a refusal: the writer then gets EPIPE.
        std::signal(SIGPIPE, SIG_IGN);
    }
    void TearDown() override {
        if (writer_.joinable()) writer_.join();
        std::filesystem::remove_all(dir_);
    }

    // Writes `bytes` into the FIFO on a thread of its own, `chunk` bytes at a time with a pause
    // after each, then closes it.
    void feed(Bytes bytes, size_t chunk, std::chrono::microseconds pause) {
        writer_ = std::thread([this, bytes = std::move(bytes), chunk, pause] {
            const int fd = ::open(fifo_.c_str(), O_WRONLY);
            if (fd < 0) return;
            for (size_t at = 0; at < bytes.size();) {
                const size_t n = std::min(chunk, bytes.size() - at);
                const ssize_t w = ::write(fd, bytes.data() + at, n);
                if (w <= 0) break;
                at += size_t(w);
                std::this_thread::sleep_for(pause);
            }
            ::close(fd);
        });
    }

    // The FIFO opened as xwdtool's conversions open a stream, then loaded through its name.
    Status loadStreamed(Bitmap& out) {
        Input in;
        StreamOptions options;
        options.overlap = true;
        Status st = in.open(fifo_, options);
        if (!st.ok()) return st;
        lastStreamed_ = in.streamed();
        ImageInfo inf{};
        st = info(in.kernelName(), inf);
        if (st.ok()) st = load(in.kernelName(), inf, out, Progress{}, false);
        lastStream_ = in.finishStream();
        if (st.ok()) return st;
        const Status length = checkXwdLength(in.kernelName());
        return length.ok() ? st : length;
    }

    std::string dir_, fifo_;
    std::thread writer_;
    Status lastStream_;
    bool lastStreamed_ = false;
};

// A picture of 4 MiB and more (its block's pages written ahead by helpers) arriving in pieces
// of 50 KB: every pixel as the builder made it (blue x + y, green 7 x, red 0x5a).
TEST_F(HostStreamedInput, PictureArrivingSlowlyHasEveryPixel) {
    constexpr int32_t kWidth = 1031, kHeight = 1033;
    feed(testing_xwd::colourFile(kWidth, kHeight, 0x5a), 50000, std::chrono::microseconds(500));
    Bitmap bm;
    const Status st = loadStreamed(bm);
    ASSERT_TRUE(st.ok()) << st.detail;
    EXPECT_TRUE(lastStreamed_);
    EXPECT_TRUE(lastStream_.ok()) << lastStream_.detail;
    ASSERT_EQ(bm.width, kWidth);
    ASSERT_EQ(bm.height, kHeight);
    ASSERT_EQ(bm.bitsPerPixel, 32);
    int wrong = 0;
    for (int32_t y = 0; y < kHeight; ++y) {
        const int32_t row = bm.bottomUp ? kHeight - 1 - y : y;
        const uint8_t* p = bm.data.data() + size_t(row) * bm.stride;
        for (int32_t x = 0; x < kWidth; ++x, p += 4)
            if (p[0] != uint8_t(x + y) || p[1] != uint8_t(7 * x) || p[2] != 0x5a) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
}

// Every corpus file (colour maps, X10, XY planes read plane by plane) through the FIFO in
// small pieces: the same bitmap and status as from the file.
TEST_F(HostStreamedInput, CorpusArrivingInPiecesLoadsAsTheFile) {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(HOST_CORPUS_DIR))
        if (e.path().extension() == ".xwd") files.push_back(e.path().string());
    ASSERT_GE(files.size(), 10u) << "corpus missing at " << HOST_CORPUS_DIR;
    std::sort(files.begin(), files.end());
    int compared = 0, streamed = 0;
    for (const std::string& path : files) {
        Bitmap fromFile, fromStream;
        const Status a = readImage(path, fromFile);
        const Bytes bytes = testing_xwd::readFile(path);
        feed(bytes, 997, std::chrono::microseconds(0));
        const Status b = loadStreamed(fromStream);
        writer_.join();
        streamed += lastStreamed_;
        EXPECT_EQ(b.code, a.code) << path << ": " << b.detail << " against " << a.detail;
        if (a.ok() && b.ok()) {
            ++compared;
            EXPECT_TRUE(hosttest::samePixels(fromFile, fromStream)) << path;
        }
    }
    EXPECT_GE(compared, 10);
    EXPECT_GE(streamed, 10);
}

// Cut short after a pause: the load fails, and the stream says what a cut file says.
TEST_F(HostStreamedInput, StreamEndingEarlyFailsAsAShortFile) {
    const Bytes whole = testing_xwd::colourFile(401, 307, 1);
    const Bytes part(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() * 3 / 5));
    const std::string cut = dir_ + "/cut.xwd";
    testing_xwd::writeFile(cut, part);
    const Status fromFile = checkXwdLength(cut);
    ASSERT_EQ(fromFile.code, STATUS_READ_FAILED);
    feed(part, 40000, std::chrono::microseconds(1000));
    Bitmap bm;
    const Status st = loadStreamed(bm);
    EXPECT_TRUE(lastStreamed_);
    EXPECT_EQ(st.code, STATUS_READ_FAILED);
    EXPECT_EQ(st.detail, fromFile.detail);
    EXPECT_TRUE(lastStream_.ok()) << lastStream_.detail;
}

}  // namespace
