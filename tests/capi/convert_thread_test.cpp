// Threads converting different files at once through xwdimage_convert_file and
// xwdimage_convert_memory (as a Dask worker of several threads does) give what the same calls
// give one after another: the same bytes, the same statuses, each thread its own words. Run
// under ThreadSanitizer in the TSan build.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support.h"
#include "xwdimage/xwdimage.h"

namespace {

struct Result {
    int fileStatus = 0, memoryStatus = 0;
    std::string message;  // of the file form's failure
    std::vector<uint8_t> file, memory;
    bool operator==(const Result& o) const {
        return fileStatus == o.fileStatus && memoryStatus == o.memoryStatus &&
               message == o.message && file == o.file && memory == o.memory;
    }
};

Result convert(const std::string& input, const std::string& output) {
    Result r;
    xwdimage_convert_options o;
    xwdimage_convert_options_init(&o);
    o.threads = 2;  // the PNG writer's own threads as well
    r.fileStatus = xwdimage_convert_file(input.c_str(), output.c_str(), &o);
    if (r.fileStatus != XWDIMAGE_OK) r.message = xwdimage_message(nullptr, r.fileStatus);
    r.file = capitest::readBytes(output);
    std::remove(output.c_str());
    const std::vector<uint8_t> bytes = capitest::readBytes(input);
    o.output_type = XWDIMAGE_TYPE_PNG;
    void* data = nullptr;
    size_t size = 0;
    r.memoryStatus = xwdimage_convert_memory(bytes.data(), bytes.size(), &o, &data, &size);
    if (data) r.memory.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    xwdimage_free(data);
    return r;
}

TEST(ConvertThreads, ConcurrentConversionsGiveTheSerialResults) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/capi-convert-threads-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    const std::string dir = name.data();
    // Every fifth corpus file, and the one that ends early.
    std::vector<std::string> inputs;
    const auto entries = capitest::corpus();
    for (size_t i = 0; i < entries.size(); ++i)
        if (i % 5 == 0 || entries[i].status != 1) inputs.push_back(capitest::corpusPath(entries[i].file));
    ASSERT_GT(inputs.size(), 10u);
    std::vector<Result> serial;
    for (size_t i = 0; i < inputs.size(); ++i) serial.push_back(convert(inputs[i], dir + "/s" + std::to_string(i) + ".png"));
    const int threads = 6;
    std::vector<std::vector<Result>> got(threads, std::vector<Result>(inputs.size()));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            // Each thread its own order, so that different files meet.
            for (size_t k = 0; k < inputs.size(); ++k) {
                const size_t i = (k + size_t(t) * 7) % inputs.size();
                got[size_t(t)][i] = convert(inputs[i], dir + "/t" + std::to_string(t) + "-" + std::to_string(i) + ".png");
            }
        });
    for (std::thread& t : pool) t.join();
    for (int t = 0; t < threads; ++t)
        for (size_t i = 0; i < inputs.size(); ++i)
            EXPECT_TRUE(got[size_t(t)][i] == serial[i]) << "thread " << t << ": " << inputs[i];
    size_t failures = 0;
    for (const Result& r : serial) failures += r.fileStatus != XWDIMAGE_OK;
    EXPECT_EQ(failures, 1u) << "the file that ends early, and only it";
    rmdir(dir.c_str());
}

}  // namespace
