// XWD to XWD without a bitmap (transcodeXwd) against the bitmap path (load, then save): the
// same bytes for every corpus file and for pictures of awkward sizes, the same statuses, the
// input's failures before the output's, nothing left behind on failure, and write failures
// that show whether they happen at a write or only when the file is closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

#include "fixtures.h"
#include "xwdhost/host.h"
#include "xwdhost/imageio.h"

namespace {

using namespace hosttest;
using xwdhost::Status;

std::vector<uint8_t> contents(const std::string& path) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(xwdhost::readFile(path, bytes).ok()) << path;
    return bytes;
}

std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct Target {
    int32_t format;
    int32_t bits;  // 0: the default depth
};
// Streamed (32-bit rows to X11 at 16, 24, 32 bits, and the default) and not (to 8 bits, to X10).
const Target kTargets[] = {{FORMAT_XWD_X11, 0},  {FORMAT_XWD_X11, 16}, {FORMAT_XWD_X11, 24},
                           {FORMAT_XWD_X11, 32}, {FORMAT_XWD_X11, 8},  {FORMAT_XWD_X10, 0}};

// Every target of `xwd` both ways, each into a fresh folder. Returns how many were streamed.
int expectBothPathsAgree(const std::string& xwd) {
    int streamed = 0;
    ImageInfo inf{};
    const Status probed = xwdhost::info(xwd, inf);
    if (!probed.ok()) {
        ADD_FAILURE() << xwd << ": " << xwdhost::describe(probed);
        return 0;
    }
    Bitmap bm;
    const Status loaded = xwdhost::load(xwd, inf, bm);
    for (const Target& t : kTargets) {
        SCOPED_TRACE((t.format == FORMAT_XWD_X11 ? "X11 at " : "X10 at ") + std::to_string(t.bits));
        if (xwdhost::transcodesXwd(inf, t.format, t.bits)) ++streamed;
        TempDir dir;
        const std::string out = dir.file("out.xwd");
        bool inputFailed = false;
        const Status st = xwdhost::transcodeXwd(xwd, inf, out, t.format, t.bits, inputFailed);
        if (!loaded.ok()) {
            EXPECT_EQ(st.code, loaded.code);
            EXPECT_EQ(xwdhost::describe(st), xwdhost::describe(loaded));
            EXPECT_TRUE(inputFailed);
            EXPECT_TRUE(namesIn(dir.path()).empty()) << "left behind: " << namesIn(dir.path()).front();
            continue;
        }
        const std::string ref = dir.file("ref.xwd");
        const Status saved = xwdhost::save(ref, bm, t.format, t.bits ? t.bits : xwdhost::defaultDepth(bm));
        EXPECT_EQ(xwdhost::describe(st), xwdhost::describe(saved));
        EXPECT_FALSE(inputFailed);
        if (!saved.ok()) continue;
        if (!st.ok()) {
            ADD_FAILURE() << xwdhost::describe(st);
            continue;
        }
        EXPECT_TRUE(contents(ref) == contents(out)) << xwd;
        EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"out.xwd", "ref.xwd"}));
    }
    return streamed;
}

std::vector<std::string> corpusFiles() {
    std::vector<std::string> files;
    std::ifstream tsv(std::string(HOST_CORPUS_DIR) + "/EXPECTED.tsv");
    std::string line;
    std::getline(tsv, line);  // column names
    while (std::getline(tsv, line)) {
        const std::string file = line.substr(0, line.find('\t'));
        if (!file.empty()) files.push_back(file);
    }
    return files;
}

TEST(HostTranscode, CorpusGivesTheBytesOfTheBitmapPath) {
    const std::vector<std::string> files = corpusFiles();
    if (files.empty()) FAIL() << "no corpus at " << HOST_CORPUS_DIR;
    int streamed = 0;
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        streamed += expectBothPathsAgree(std::string(HOST_CORPUS_DIR) + "/" + f);
    }
    EXPECT_GT(streamed, 0) << "no corpus file took the streaming path";
}

// Colour pictures whose queue holds one row, two, or 64 of many (the queue wraps around
// and the two threads take turns many times), and a single pixel.
TEST(HostTranscode, SizesGiveTheBytesOfTheBitmapPath) {
    const std::pair<int32_t, int32_t> sizes[] = {{1, 1}, {37, 19}, {3, 5000}, {70000, 2}, {70000, 1}, {4096, 70}};
    for (const auto& [w, h] : sizes) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        TempDir dir;
        const std::string xwd = dir.file("in.xwd");
        ASSERT_TRUE(xwdhost::save(xwd, makeImage(Kind::Colour, w, h), FORMAT_XWD_X11, 24).ok());
        EXPECT_EQ(expectBothPathsAgree(xwd), 4);
    }
}

// Transcodes on several threads at once, as xwdtool's jobs run them.
TEST(HostTranscode, ConcurrentTranscodes) {
    TempDir dir;
    const std::string xwd = dir.file("in.xwd");
    ASSERT_TRUE(xwdhost::save(xwd, makeImage(Kind::Colour, 300, 400), FORMAT_XWD_X11, 24).ok());
    ImageInfo inf{};
    ASSERT_TRUE(xwdhost::info(xwd, inf).ok());
    const std::vector<uint8_t> want = contents(xwd);  // a 24-bit save of a 24-bit file: the same
    std::vector<Status> results(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            bool inputFailed = false;
            results[i] = xwdhost::transcodeXwd(xwd, inf, dir.file("out" + std::to_string(i) + ".xwd"),
                                               FORMAT_XWD_X11, 24, inputFailed);
        });
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < results.size(); ++i) {
        ASSERT_TRUE(results[i].ok()) << xwdhost::describe(results[i]);
        EXPECT_TRUE(contents(dir.file("out" + std::to_string(i) + ".xwd")) == want) << i;
    }
}

// A file cut short in its pixels: the load's status, whether or not the output can be
// created, and no file left; then the output's failure for a whole file.
TEST(HostTranscode, InputFailuresComeFirstAndLeaveNothing) {
    TempDir dir;
    const std::string whole = dir.file("whole.xwd"), cut = dir.file("cut.xwd");
    ASSERT_TRUE(xwdhost::save(whole, makeImage(Kind::Colour, 200, 300), FORMAT_XWD_X11, 24).ok());
    std::vector<uint8_t> bytes = contents(whole);
    bytes.resize(bytes.size() * 2 / 3);
    ASSERT_TRUE(xwdhost::writeFile(cut, bytes).ok());
    ImageInfo inf{};
    ASSERT_TRUE(xwdhost::info(cut, inf).ok());
    ASSERT_TRUE(xwdhost::transcodesXwd(inf, FORMAT_XWD_X11, 0));
    Bitmap bm;
    const Status loaded = xwdhost::load(cut, bm);
    ASSERT_FALSE(loaded.ok());
    for (const std::string& out : {dir.file("x.xwd"), dir.file("no/such/dir/x.xwd")}) {
        bool inputFailed = false;
        const Status st = xwdhost::transcodeXwd(cut, inf, out, FORMAT_XWD_X11, 0, inputFailed);
        EXPECT_EQ(xwdhost::describe(st), xwdhost::describe(loaded)) << out;
        EXPECT_TRUE(inputFailed) << out;
    }
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"cut.xwd", "whole.xwd"}));

    ASSERT_TRUE(xwdhost::info(whole, inf).ok());
    bool inputFailed = true;
    const Status st = xwdhost::transcodeXwd(whole, inf, dir.file("no/x.xwd"), FORMAT_XWD_X11, 0, inputFailed);
    EXPECT_EQ(st.code, STATUS_CREATE_FAILED);
    EXPECT_FALSE(inputFailed);
}

#ifndef _WIN32
// Files may grow to `limit` bytes while it lives; writes past it fail (EFBIG).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t limit) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit l = previous_;
        l.rlim_cur = limit;
        ok_ = setrlimit(RLIMIT_FSIZE, &l) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    bool ok() const { return ok_; }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = SIG_DFL;
    bool ok_ = false;
};

// A disk that fills up, early (at a write, the kernel's buffer being full) and in the last
// bytes (which go out only when the file is closed): both save paths fail with
// STATUS_WRITE_FAILED and the transcode leaves no output.
TEST(HostTranscode, WriteFailuresAtAWriteOrAtClose) {
    TempDir dir;
    const std::string xwd = dir.file("in.xwd");
    ASSERT_TRUE(xwdhost::save(xwd, makeImage(Kind::Colour, 300, 300), FORMAT_XWD_X11, 24).ok());
    const size_t size = contents(xwd).size();  // 360,000 bytes of pixels and the header
    ImageInfo inf{};
    ASSERT_TRUE(xwdhost::info(xwd, inf).ok());
    Bitmap bm;
    ASSERT_TRUE(xwdhost::load(xwd, inf, bm).ok());
    for (const rlim_t limit : {rlim_t(1000), rlim_t(100000), rlim_t(size - 10), rlim_t(size - 1)}) {
        SCOPED_TRACE("limit " + std::to_string(limit));
        Status viaBitmap, streamed;
        bool inputFailed = true;
        {
            FileSizeLimit cap(limit);
            ASSERT_TRUE(cap.ok());
            viaBitmap = xwdhost::save(dir.file("bitmap.xwd"), bm, FORMAT_XWD_X11, 24);
            streamed = xwdhost::transcodeXwd(xwd, inf, dir.file("out.xwd"), FORMAT_XWD_X11, 24, inputFailed);
        }
        EXPECT_EQ(viaBitmap.code, STATUS_WRITE_FAILED);
        EXPECT_EQ(streamed.code, STATUS_WRITE_FAILED);
        EXPECT_FALSE(inputFailed);
        std::filesystem::remove(dir.file("bitmap.xwd"));
        EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"in.xwd"});
    }
    // Room for all of it: both succeed.
    FileSizeLimit cap(size);
    bool inputFailed = true;
    EXPECT_TRUE(xwdhost::transcodeXwd(xwd, inf, dir.file("out.xwd"), FORMAT_XWD_X11, 24, inputFailed).ok());
    EXPECT_TRUE(contents(dir.file("out.xwd")) == contents(xwd));
}
#endif

}  // namespace
