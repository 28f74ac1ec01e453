// Threads decoding and writing different images at once through the C API give what the same
// calls give one after another. Run under ThreadSanitizer in the TSan build.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support.h"
#include "xwdimage/xwdimage.h"

namespace {

struct Result {
    int status = 0;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> written;  // the decode written back as 24-bit X11, in memory
    bool operator==(const Result& o) const {
        return status == o.status && pixels == o.pixels && written == o.written;
    }
};

Result run(const std::string& path) {
    Result r;
    xwdimage_image* img = nullptr;
    xwdimage_info info{};
    r.status = xwdimage_open_file(path.c_str(), &img);
    if (r.status == XWDIMAGE_OK) r.status = xwdimage_get_info(img, &info);
    if (r.status == XWDIMAGE_OK) {
        r.pixels.resize(size_t(info.width) * size_t(info.height) * 4);
        r.status = xwdimage_decode(img, XWDIMAGE_RGBA8, r.pixels.data(), size_t(info.width) * 4);
    }
    if (r.status == XWDIMAGE_OK) {
        xwdimage_picture pic{info.width, info.height, XWDIMAGE_RGBA8, r.pixels.data(),
                             size_t(info.width) * 4, nullptr, 0};
        void* data = nullptr;
        size_t size = 0;
        r.status = xwdimage_write_memory(&pic, nullptr, &data, &size);
        if (data) r.written.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        xwdimage_free(data);
    }
    xwdimage_close(img);
    return r;
}

TEST(Threads, ConcurrentDecodesMatchSerialRuns) {
    std::vector<std::string> files;
    for (const auto& e : capitest::corpus()) files.push_back(capitest::corpusPath(e.file));
    ASSERT_FALSE(files.empty());
    // The first call in the process is made by all threads at once: the module loads once.
    constexpr size_t kThreads = 8;
    std::vector<Result> concurrent(files.size());
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (size_t i = t; i < files.size(); i += kThreads) concurrent[i] = run(files[i]);
        });
    for (auto& th : threads) th.join();
    for (size_t i = 0; i < files.size(); ++i) {
        const Result serial = run(files[i]);
        EXPECT_TRUE(serial == concurrent[i]) << files[i];
        EXPECT_TRUE(serial.status == XWDIMAGE_OK || serial.status == XWDIMAGE_E_TRUNCATED) << files[i];
    }
}

}  // namespace
