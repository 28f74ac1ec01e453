// XWD images read from a FIFO while their bytes still arrive: the module's load waits for the
// bytes it reads, whatever its order of reads (colour maps, planes), and a stream that ends
// early fails as a short file does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "in_child.h"
#include "xwd_builder.h"
#include "xwdhost/convert.h"
#include "xwdhost/formats.h"
#include "xwdhost/host.h"
#include "xwdhost/image_probe.h"
#include "xwdhost/input.h"
#include "xwdhost/pinned_input.h"

namespace {

using namespace xwdhost;
using testing_xwd::Bytes;
using hosttest::ChildResult;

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
    // after each, then closes it; opens it after `late`. The thread takes no signals.
    void feed(Bytes bytes, size_t chunk, std::chrono::microseconds pause,
              std::chrono::milliseconds late = std::chrono::milliseconds(0)) {
        writer_ = std::thread([this, bytes = std::move(bytes), chunk, pause, late] {
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, nullptr);
            std::this_thread::sleep_for(late);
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

// A picture of 4 MiB and more (its block's pages written ahead by helpers).
constexpr int32_t kWidth = 1031, kHeight = 1033;

// Pixels of a kWidth x kHeight bitmap that are not as the builder's colourFile(kWidth,
// kHeight, 0x5a) made them (blue x + y, green 7 x, red 0x5a).
int wrongPixels(const Bitmap& bm) {
    if (bm.width != kWidth || bm.height != kHeight || bm.bitsPerPixel != 32) return kWidth * kHeight;
    int wrong = 0;
    for (int32_t y = 0; y < kHeight; ++y) {
        const int32_t row = bm.bottomUp ? kHeight - 1 - y : y;
        const uint8_t* p = bm.data.data() + size_t(row) * bm.stride;
        for (int32_t x = 0; x < kWidth; ++x, p += 4)
            if (p[0] != uint8_t(x + y) || p[1] != uint8_t(7 * x) || p[2] != 0x5a) ++wrong;
    }
    return wrong;
}

// Arriving in pieces of 50 KB: every pixel.
TEST_F(HostStreamedInput, PictureArrivingSlowlyHasEveryPixel) {
    feed(testing_xwd::colourFile(kWidth, kHeight, 0x5a), 50000, std::chrono::microseconds(500));
    Bitmap bm;
    const Status st = loadStreamed(bm);
    ASSERT_TRUE(st.ok()) << st.detail;
    EXPECT_TRUE(lastStreamed_);
    EXPECT_TRUE(lastStream_.ok()) << lastStream_.detail;
    EXPECT_EQ(wrongPixels(bm), 0);
}

// The FIFO that a conversion reads is not inherited by the programs it may start: a child
// holding its read end would keep the writer from ever learning that the reader has gone.
TEST_F(HostStreamedInput, FifoIsNotInheritedByChildren) {
    feed(testing_xwd::colourFile(kWidth, kHeight, 0x5a), 50000, std::chrono::microseconds(500));
    Input in;
    StreamOptions options;
    options.overlap = true;
    ASSERT_TRUE(in.open(fifo_, options).ok());
    ASSERT_TRUE(in.streamed());
    int readers = 0, inherited = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(e.path(), ec) != std::filesystem::path(fifo_)) continue;
        const int fd = std::atoi(e.path().filename().c_str());
        if ((fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY) continue;  // the writer's end
        ++readers;
        if (!(fcntl(fd, F_GETFD) & FD_CLOEXEC)) ++inherited;
    }
    EXPECT_EQ(readers, 1);
    EXPECT_EQ(inherited, 0);
    EXPECT_TRUE(in.finishStream().ok());
}

void ignoreSignal(int) {}

// Runs `work` while every other thread of the process gets SIGUSR1 every 200 us, through a
// handler installed without SA_RESTART (as Python's are); the signals sent.
int underSignals(const std::function<void()>& work) {
    struct sigaction action {}, before {};
    action.sa_handler = ignoreSignal;
    sigemptyset(&action.sa_mask);
    EXPECT_EQ(sigaction(SIGUSR1, &action, &before), 0);
    std::atomic<bool> done{false};
    std::atomic<int> sent{0};
    std::thread signaller([&] {
        const pid_t self = pid_t(syscall(SYS_gettid));
        while (!done) {
            for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
                const pid_t tid = pid_t(std::atoi(task.path().filename().c_str()));
                if (tid != self && syscall(SYS_tgkill, getpid(), tid, SIGUSR1) == 0) ++sent;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    work();
    done = true;
    signaller.join();
    sigaction(SIGUSR1, &before, nullptr);
    return sent;
}

// Signals interrupt the open of the FIFO, which waits for its writer (here 100 ms late), and
// the stream's reads: each is made again, and the picture comes whole.
TEST_F(HostStreamedInput, SignalsInterruptNeitherTheOpenNorTheReads) {
    feed(testing_xwd::colourFile(kWidth, kHeight, 0x5a), 20000, std::chrono::microseconds(300),
         std::chrono::milliseconds(100));
    Bitmap bm;
    Status st;
    EXPECT_GT(underSignals([&] { st = loadStreamed(bm); }), 100);
    ASSERT_TRUE(st.ok()) << st.detail;
    EXPECT_TRUE(lastStreamed_);
    EXPECT_TRUE(lastStream_.ok()) << lastStream_.detail;
    EXPECT_EQ(wrongPixels(bm), 0);
}

// The same for the C API's way with a named file (PinnedInput: a FIFO is read whole).
TEST_F(HostStreamedInput, SignalsInterruptNeitherTheOpenNorTheReadsOfAPinnedInput) {
    feed(testing_xwd::colourFile(kWidth, kHeight, 0x5a), 20000, std::chrono::microseconds(300),
         std::chrono::milliseconds(100));
    Bitmap bm;
    Status st;
    EXPECT_GT(underSignals([&] {
                  PinnedInput pinned;
                  st = pinned.open(fifo_);
                  if (st.ok()) st = load(pinned.name(), bm);
              }),
              100);
    ASSERT_TRUE(st.ok()) << st.detail;
    EXPECT_EQ(wrongPixels(bm), 0);
}

// Standard input as the master of a terminal whose other side wrote 500 bytes of an image and
// closed: its reads then fail (EIO). A stream that failed is no short file: its length stays
// unknown to the length check, and the conversion says what failed, whenever the failure
// comes. Standard input is replaced in a child process.
TEST_F(HostStreamedInput, ReadErrorIsNoShortFile) {
    const Bytes image = testing_xwd::colourFile(401, 307, 1);
    ASSERT_GT(image.size(), 500u);
    const std::string expected = std::string("read error: ") + std::strerror(EIO);
    // Standard input becomes the master of a terminal whose other side has written the first
    // 500 bytes of the image and closed.
    auto failingStandardInput = [&]() -> bool {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
        const int slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
        termios raw{};
        if (slave < 0 || tcgetattr(slave, &raw) != 0) return false;
        cfmakeraw(&raw);
        if (tcsetattr(slave, TCSANOW, &raw) != 0 || write(slave, image.data(), 500) != 500) return false;
        close(slave);
        return dup2(master, STDIN_FILENO) == STDIN_FILENO;
    };
    // The stream has failed before the length check looks.
    const ChildResult checked = hosttest::inChild([&] {
        if (!failingStandardInput()) return Status::fail(STATUS_OPEN_FAILED, "no terminal");
        Input in;
        StreamOptions options;
        options.overlap = true;
        Status st = in.open("-", options);
        if (!st.ok()) return st;
        if (!in.streamed()) return Status::fail(STATUS_BAD_FORMAT, "not streamed");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        st = checkXwdLength(in.kernelName());
        if (!st.ok()) return st;
        return in.finishStream();
    });
    EXPECT_EQ(checked.code, STATUS_READ_FAILED);
    EXPECT_EQ(checked.detail, expected);
    const ChildResult converted = hosttest::inChild([&] {
        if (!failingStandardInput()) return Status::fail(STATUS_OPEN_FAILED, "no terminal");
        ConversionRequest r;
        r.input = "-";
        r.output = dir_ + "/failed.png";
        r.outputType = formatOfExtension("png");
        ConversionStep step;
        return convertFile(r, step);
    });
    EXPECT_EQ(converted.code, STATUS_READ_FAILED);
    EXPECT_EQ(converted.detail, expected);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/failed.png"));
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
