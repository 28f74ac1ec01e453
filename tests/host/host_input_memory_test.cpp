// Inputs whose headers promise more than they hold: each is refused with our message before
// the memory it announces is taken (peak RSS measured in a child process), and non-images of
// any size are refused after their first bytes. Also memory inputs (the pipes path): bytes
// read from a pipe and handed to the module as a kernel memory file load as the file does.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>
#include <chrono>
#include <thread>

#include "fixtures.h"
#include "in_child.h"
#include "memory_measure.h"
#include "module.h"
#include "xwdfilter/kernel_extras.h"
#include "xwdhost/convert.h"
#include "xwdhost/host.h"
#include "xwdhost/imageio.h"
#include "xwdhost/input.h"

namespace {

using namespace xwdhost;
using testing_xwd::kMeasureMemory;
using hosttest::ChildResult;
using hosttest::inChild;
using Bytes = std::vector<uint8_t>;

constexpr long kRssBoundKiB = 64 * 1024;

// Where memory cannot be measured (AddressSanitizer), the tests check statuses and messages,
// and take a smaller picture where a block of the announced size is allocated.
constexpr uint32_t kRaisedSide = kMeasureMemory ? 16384 : 4096;

void put32(Bytes& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v >> 24);
    b[at + 1] = uint8_t(v >> 16);
    b[at + 2] = uint8_t(v >> 8);
    b[at + 3] = uint8_t(v);
}

// 100-byte X11 header of a 24-bit TrueColor ZPixmap, then a window name up to header_size.
Bytes x11Header(uint32_t width, uint32_t height, uint32_t headerSize) {
    Bytes b(headerSize, 0);
    const uint32_t fields[25] = {headerSize, 7, 2, 24, width, height, 0, 0, 32, 0, 32, 32,
                                 width * 4, 4, 0xff0000, 0xff00, 0xff, 8, 256, 0,
                                 width, height, 0, 0, 0};
    for (int i = 0; i < 25; ++i) put32(b, size_t(i) * 4, fields[i]);
    for (uint32_t i = 100; i + 1 < headerSize; ++i) b[i] = uint8_t('a' + i % 26);
    return b;
}

void chunk(Bytes& png, const char* type, const Bytes& data) {
    Bytes c(4 + 4);
    put32(c, 0, uint32_t(data.size()));
    std::memcpy(c.data() + 4, type, 4);
    c.insert(c.end(), data.begin(), data.end());
    const uLong crc = crc32(0, c.data() + 4, uInt(c.size() - 4));
    c.resize(c.size() + 4);
    put32(c, c.size() - 4, uint32_t(crc));
    png.insert(png.end(), c.begin(), c.end());
}

// A PNG announcing width x height 8-bit RGB, with a complete zlib stream of 4 bytes and no
// IEND; `cut` bytes taken off its end.
Bytes shortPng(uint32_t width, uint32_t height, size_t cut = 0) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes ihdr(13, 0);
    put32(ihdr, 0, width);
    put32(ihdr, 4, height);
    ihdr[8] = 8;
    ihdr[9] = 2;
    chunk(png, "IHDR", ihdr);
    const Bytes raw(4, 0);
    Bytes z(64);
    uLongf zsize = z.size();
    compress2(z.data(), &zsize, raw.data(), raw.size(), 9);
    z.resize(zsize);
    chunk(png, "IDAT", z);
    png.resize(png.size() - cut);
    return png;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct Hostile {
    const char* name;
    Bytes bytes;
    uint64_t maxPixels;  // 0: the default
    int32_t code;
    std::string detail;  // the whole message, by hand
};

std::vector<Hostile> hostileFiles() {
    return {
        {"x11_16384_squared.xwd", x11Header(16384, 16384, 165), 0, STATUS_READ_FAILED,
         "file ends early: 165 of 1073741989 bytes"},
        {"ppm_16384_squared.ppm", text("P6\n16384 16384\n255\n"), 0, STATUS_READ_FAILED,
         "file ends early: 19 of 805306387 bytes"},
        {"pam_16384_squared.pam",
         text("P7\nWIDTH 16384\nHEIGHT 16384\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n"), 0,
         STATUS_READ_FAILED, "file ends early: 67 of 805306435 bytes"},
        {"pgm16_16384_squared.pgm", text("P5 16384 16384 65535\n"), 0, STATUS_READ_FAILED,
         "file ends early: 21 of 536870933 bytes"},
        {"pbm_16384_squared.pbm", text("P4 16384 16384\n"), 0, STATUS_READ_FAILED,
         "file ends early: 15 of 33554447 bytes"},
        {"png_16384_squared.png", shortPng(16384, 16384), 0, STATUS_NO_MEMORY,
         "image too large: 16384 x 16384 pixels, above the limit of 134217728 pixels"},
        // With the limit raised, the rows are decoded as they come: the data ends in row 0,
        // in a complete zlib stream (libpng's words) or in the middle of the IDAT chunk.
        {"png_raised_limit.png", shortPng(kRaisedSide, kRaisedSide), uint64_t(1) << 28,
         STATUS_BAD_FORMAT, "bad PNG file: Not enough image data"},
        {"png_raised_limit_cut.png", shortPng(kRaisedSide, kRaisedSide, 6), uint64_t(1) << 28,
         STATUS_READ_FAILED, "file ends early (PNG data)"},
    };
}

class HostInputMemory : public ::testing::Test {
protected:
    std::string file(const std::string& name, const Bytes& bytes) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    void SetUp() override {
        char tmpl[] = "/tmp/xwdhost-input-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string dir_;
};

TEST_F(HostInputMemory, HostileHeadersAreRefusedWithinTheirBytes) {
    for (const Hostile& h : hostileFiles()) {
        const std::string path = file(h.name, h.bytes);
        DecodeOptions options;
        options.maxPixels = h.maxPixels;
        const ChildResult fromFile = inChild([&] {
            Bitmap bm;
            return readImage(path, bm, nullptr, nullptr, options);
        });
        EXPECT_EQ(fromFile.code, h.code) << h.name << ": " << fromFile.detail;
        EXPECT_EQ(fromFile.detail, h.detail) << h.name;
        if (kMeasureMemory) {
            EXPECT_LT(fromFile.maxRssKiB, kRssBoundKiB) << h.name;
        }
        // The same bytes as a memory input (what a pipe gives).
        const ChildResult fromMemory = inChild([&] {
            MemoryInput input;
            Status st = input.open(h.bytes, "hostile");
            if (!st.ok()) return st;
            Bitmap bm;
            return readImage(input, bm, nullptr, nullptr, options);
        });
        EXPECT_EQ(fromMemory.code, h.code) << h.name << ": " << fromMemory.detail;
        EXPECT_EQ(fromMemory.detail, h.detail) << h.name;
        if (kMeasureMemory) {
            EXPECT_LT(fromMemory.maxRssKiB, kRssBoundKiB) << h.name;
        }
    }
}

TEST_F(HostInputMemory, HostileXwdRefusedOnTheRowsPathToo) {
    const std::string path = file("x11.xwd", x11Header(16384, 16384, 165));
    ImageInfo inf{};
    ASSERT_TRUE(info(path, inf).ok());  // the probe is lenient by design
    struct NullSink : RowSink {
        void begin(const std::vector<Rgb>&) override {}
        bool row(int32_t, const uint8_t*) override { return true; }
    } sink;
    const Status st = loadRows(path, inf, sink);
    EXPECT_EQ(st.code, STATUS_READ_FAILED);
    EXPECT_EQ(st.detail, "file ends early: 165 of 1073741989 bytes");
}

TEST_F(HostInputMemory, NonImagesOfAnySizeAreRefusedAtOnce) {
    const std::string sparse = dir_ + "/zeros.bin";
    {
        std::ofstream(sparse, std::ios::binary).put('\0');
        std::filesystem::resize_file(sparse, uintmax_t(300) << 20);  // 300 MiB, sparse
    }
    const std::string big = "not an XWD, PNG or Netpbm image";
    for (const std::string& path : {sparse, std::string("/dev/zero")}) {
        // The address space capped at 256 MiB: reading either input whole would fail.
        const ChildResult asImage = inChild(
            [&] {
                Bitmap bm;
                return readImage(path, bm);
            },
            rlim_t(256) << 20);
        EXPECT_EQ(asImage.code, STATUS_BAD_FORMAT) << path << ": " << asImage.detail;
        EXPECT_EQ(asImage.detail, big) << path;
        if (kMeasureMemory) {
            EXPECT_LT(asImage.maxRssKiB, kRssBoundKiB) << path;
        }
        const ChildResult asInput = inChild(
            [&] {
                Bytes bytes;
                return readInput(path, bytes);
            },
            rlim_t(256) << 20);
        EXPECT_EQ(asInput.code, STATUS_BAD_FORMAT) << path;
        EXPECT_EQ(asInput.detail, big) << path;
    }
    // Too short to tell.
    Bytes bytes;
    const Status st = readInput(file("short", text("abc")), bytes);
    EXPECT_EQ(st.code, STATUS_BAD_FORMAT);
    EXPECT_EQ(st.detail, "not an XWD, PNG or Netpbm image (3 bytes)");
}

// `fd` as standard input, converted to the PNG `output` as xwdtool converts "-".
Status convertStandardInput(int fd, const std::string& output) {
    dup2(fd, STDIN_FILENO);
    ConversionRequest r;
    r.input = "-";
    r.output = output;
    r.outputType = formatOfExtension("png");
    ConversionStep step;
    return convertFile(r, step);
}

// A stream whose header promises a picture of 500 MiB and that ends after 5,000 bytes,
// converted from standard input with the address space capped at 256 MiB: no block of the
// header's size can be had, so the stream is read as it comes and says that it is short, as
// the file would. (Under the sanitizers, with no cap, the block is had and the stream says so
// once it has ended.)
TEST_F(HostInputMemory, StreamPromisingMuchEndsEarlyWithinItsBytes) {
    Bytes bytes = x11Header(16384, 8000, 100);
    bytes.resize(5000, 0x55);
    const std::string path = file("promising.xwd", bytes);
    const Status fromFile = checkXwdLength(path);
    ASSERT_EQ(fromFile.code, STATUS_READ_FAILED);
    const ChildResult streamed = inChild(
        [&] {
            int fds[2];
            if (pipe(fds) != 0 || write(fds[1], bytes.data(), bytes.size()) != ssize_t(bytes.size()))
                return Status::fail(STATUS_OPEN_FAILED, "no pipe");
            close(fds[1]);
            return convertStandardInput(fds[0], dir_ + "/promising.png");
        },
        rlim_t(256) << 20);
    EXPECT_EQ(streamed.code, STATUS_READ_FAILED) << streamed.detail;
    EXPECT_EQ(streamed.detail, fromFile.detail);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/promising.png"));
    if (kMeasureMemory) {
        EXPECT_LT(streamed.maxRssKiB, kRssBoundKiB);
    }
}

// The same promise from a stream that trickles 2 MB in over a fifth of a second, with no cap
// on the address space: the block of the header's size is had, and its pages are written only
// a little ahead of what has come, so the failure still costs what arrived.
TEST_F(HostInputMemory, StreamTricklingUnderAPromiseCostsWhatArrives) {
    Bytes head = x11Header(16384, 8000, 100);
    const ChildResult streamed = inChild([&] {
        int fds[2];
        if (pipe(fds) != 0) return Status::fail(STATUS_OPEN_FAILED, "no pipe");
        std::thread writer([&] {
            (void)!write(fds[1], head.data(), head.size());
            const Bytes piece(64 << 10, 0x33);
            for (int i = 0; i < 32; ++i) {
                (void)!write(fds[1], piece.data(), piece.size());
                std::this_thread::sleep_for(std::chrono::milliseconds(6));
            }
            close(fds[1]);
        });
        const Status st = convertStandardInput(fds[0], dir_ + "/trickling.png");
        writer.join();
        return st;
    });
    EXPECT_EQ(streamed.code, STATUS_READ_FAILED) << streamed.detail;
    EXPECT_EQ(streamed.detail, "file ends early: 2097252 of 524288100 bytes");
    if (kMeasureMemory) {
        EXPECT_LT(streamed.maxRssKiB, kRssBoundKiB);
    }
}

TEST(HostInputDetect, TypesByTheFirstBytes) {
    struct Case {
        Bytes bytes;
        FileType type;
    };
    const Case cases[] = {
        {{0, 0, 0, 100, 0, 0, 0, 7}, FileType::Xwd},
        {{0, 0, 0, 40, 0, 0, 0, 6}, FileType::Xwd},
        {{0, 0, 0, 100, 0, 0, 0, 6}, FileType::Xwd},  // X10 by its version word
        {{0, 0, 0, 99, 0, 0, 0, 7}, FileType::Unknown},
        {{0, 0, 0, 39, 0, 0, 0, 6}, FileType::Unknown},
        {{0, 0, 0, 100, 0, 0, 1, 7}, FileType::Unknown},
        {{0, 0, 0, 100, 0, 0, 0}, FileType::Unknown},  // 7 bytes cannot tell
        {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}, FileType::Png},
        {text("P6"), FileType::Ppm},
        {text("P7 "), FileType::Pam},
        {text("P8"), FileType::Unknown},
        {Bytes(8, 0), FileType::Unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(int(detectType(c.bytes.data(), c.bytes.size())), int(c.type))
            << testing::PrintToString(c.bytes);
}

Bytes readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> corpusXwd() {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(HOST_CORPUS_DIR))
        if (e.path().extension() == ".xwd") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// Through a pipe into memory, then through the module as a memory file: the same bitmap and
// status as from the file; and cut short, the same status and message.
TEST_F(HostInputMemory, CorpusThroughAPipeLoadsAsTheFile) {
    const std::vector<std::string> files = corpusXwd();
    ASSERT_GE(files.size(), 10u) << "corpus missing at " << HOST_CORPUS_DIR;
    int compared = 0;
    for (const std::string& path : files) {
        Bytes bytes;
        FileType type = FileType::Unknown;
        std::FILE* pipe = popen(("cat '" + path + "'").c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        const Status read = readStream(pipe, bytes, &type);
        pclose(pipe);
        ASSERT_TRUE(read.ok()) << path << ": " << describe(read);
        EXPECT_EQ(bytes, readWhole(path)) << path;
        EXPECT_EQ(int(type), int(FileType::Xwd)) << path;

        Bitmap fromFile, fromMemory;
        const Status a = readImage(path, fromFile);
        MemoryInput input;
        ASSERT_TRUE(input.open(bytes, "pipe").ok());
        const Status b = readImage(input, fromMemory);
        EXPECT_EQ(b.code, a.code) << path;
        EXPECT_EQ(b.detail, a.detail) << path;
        if (a.ok()) {
            ++compared;
            EXPECT_TRUE(hosttest::samePixels(fromFile, fromMemory)) << path;
        }
        // Cut short: alike from the file and from memory.
        if (a.ok()) {
            const Bytes part(bytes.begin(), bytes.begin() + std::ptrdiff_t(bytes.size() / 2));
            const std::string cut = file("cut.xwd", part);
            Bitmap c1, c2;
            const Status s1 = readImage(cut, c1);
            MemoryInput cutInput;
            ASSERT_TRUE(cutInput.open(part, "cut").ok());
            const Status s2 = readImage(cutInput, c2);
            EXPECT_EQ(s1.code, STATUS_READ_FAILED) << path;
            EXPECT_EQ(s2.code, s1.code) << path;
            EXPECT_EQ(s2.detail, s1.detail) << path;
        }
    }
    EXPECT_GE(compared, 10);
}

// The module's own verdict on a file, without the host's length check: fltLoad's status.
int32_t moduleLoadStatus(const std::string& path) {
    static platform::ModuleEntries m;
    static const bool loaded = [] {
        std::string error;
        return platform::openModule(platform::defaultModulePath(), m, error);
    }();
    if (!loaded) return 0;
    ImageInfo inf{};
    if (!info(path, inf).ok()) return STATUS_BAD_FORMAT;
    HostBitmap hb{};
    hb.height = inf.height;
    hb.bitsPerPixel = inf.bitsPerPixel;
    LoadRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &hb;
    request.rowCallback = [](int32_t, HostBitmap*, uint8_t*, int32_t, int32_t, int32_t, int32_t) {
        return int32_t(STATUS_SUCCESS);
    };
    const int32_t code = m.load(&request);
    if (hb.palette) krnPaletteFree(hb.palette);
    return code;
}

// The host refuses a cut file before the module runs exactly when the module, reading it to
// the end, comes up short: never stricter, and it misses no short file.
TEST_F(HostInputMemory, LengthCheckAgreesWithTheModule) {
    int shortFiles = 0;
    for (const std::string& path : corpusXwd()) {
        const Bytes bytes = readWhole(path);
        if (moduleLoadStatus(path) != STATUS_SUCCESS) continue;
        for (size_t cut : {bytes.size() - 1, bytes.size() * 2 / 3, size_t(120), size_t(101)}) {
            if (cut >= bytes.size()) continue;
            const std::string part = file("part.xwd", Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(cut)));
            const int32_t module = moduleLoadStatus(part);
            ASSERT_NE(module, 0) << "filter module not loaded";
            const Status check = checkXwdLength(part);
            EXPECT_EQ(!check.ok(), module == STATUS_READ_FAILED) << path << " cut to " << cut << ": "
                                                                 << describe(check) << ", module " << module;
            if (!check.ok()) {
                ++shortFiles;
                EXPECT_EQ(check.detail.rfind("file ends early: " + std::to_string(cut) + " of ", 0), 0u)
                    << check.detail;
            }
        }
    }
    EXPECT_GE(shortFiles, 20);
}

}  // namespace

namespace {

Bytes fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A name in the kernel's memory-file space given as an input path (xwdtool's arguments) is a
// file of the file system, never another input's memory file.
TEST(HostInputNames, AMemoryFileNameGivenAsAPathIsAFile) {
    const std::string forged = std::string(KRN_MEMFILE_PREFIX) + "forged";
    const Bytes secret = fileBytes(std::string(HOST_CORPUS_DIR) + "/xvfb/xvfb_d24_small.xwd");
    ASSERT_FALSE(secret.empty());
    ASSERT_EQ(krnMemFileRegister(forged.c_str(), secret.data(), secret.size()), KRN_MEMFILE_OK);
    EXPECT_EQ(kernelPathOf(forged), "./" + forged);
    EXPECT_EQ(kernelPathOf("/abs/" + forged), "/abs/" + forged);
    EXPECT_EQ(kernelPathOf("shot.xwd"), "shot.xwd");

    char folder[] = "/tmp/xwdhost-names-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(folder), 0);
    Input missing;
    ASSERT_TRUE(missing.open(forged).ok());
    ImageInfo inf{};
    EXPECT_EQ(info(missing.kernelName(), inf).code, STATUS_OPEN_FAILED);  // no such file
    // A real file of that name: a 1-bit corpus file, not the 24-bit secret.
    const Bytes real = fileBytes(std::string(HOST_CORPUS_DIR) + "/peers/pnmtoxwd_bw_small.xwd");
    ASSERT_FALSE(real.empty());
    std::ofstream(forged, std::ios::binary).write(reinterpret_cast<const char*>(real.data()),
                                                  std::streamsize(real.size()));
    Input present;
    ASSERT_TRUE(present.open(forged).ok());
    ASSERT_TRUE(info(present.kernelName(), inf).ok());
    EXPECT_EQ(inf.bitsPerPixel, 1);
    std::remove(forged.c_str());
    EXPECT_EQ(chdir(here), 0);
    rmdir(folder);
    EXPECT_EQ(krnMemFileUnregister(forged.c_str()), KRN_MEMFILE_OK);
}

}  // namespace
