// Concurrent use of the entry points: eight threads at once call fltInfo, fltLoad and fltSave
// on different files (the corpus, and files saved from it and loaded back), on the reference
// kernel. Every job must give exactly what it gave when the jobs ran one after another. Run
// under ThreadSanitizer with a build configured with -DXWD_TSAN=ON.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "thread_host.h"

namespace reliability {
namespace {

constexpr int THREADS = 8;
constexpr int ROUNDS = 2;  // each job runs this many times in the concurrent phase

struct Job {
    std::string file;
    int32_t saveFormat;  // 0: load only; else load, save as this format, load the saved file
};

struct Result {
    Decoded loaded;
    int32_t saveStatus = 0;
    std::vector<uint8_t> saved;
    Decoded reloaded;

    bool operator==(const Result& o) const {
        return loaded == o.loaded && saveStatus == o.saveStatus && saved == o.saved &&
               reloaded == o.reloaded;
    }
};

std::string scratchName(int worker, size_t job) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/xwd-reliability-" +
           std::to_string(::getpid()) + "-" + std::to_string(worker) + "-" + std::to_string(job) +
           ".xwd";
}

Result run(const Job& job, int worker, size_t index) {
    Result r;
    r.loaded = decode(job.file);
    if (job.saveFormat == 0 || r.loaded.status != STATUS_SUCCESS) return r;
    const std::string path = scratchName(worker, index);
    r.saveStatus = save(path, r.loaded, job.saveFormat);
    r.saved = readBytes(path);
    if (r.saveStatus == STATUS_SUCCESS) r.reloaded = decode(path);
    std::remove(path.c_str());
    return r;
}

std::vector<Job> corpusJobs() {
    std::vector<std::string> files;
    const std::filesystem::path root(XWD_CORPUS_DIR);
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error))
        if (it->is_regular_file() && it->path().extension() == ".xwd")
            files.push_back(it->path().string());
    std::sort(files.begin(), files.end());
    std::vector<Job> jobs;
    for (size_t i = 0; i < files.size(); ++i) {
        jobs.push_back({files[i], 0});
        // Every third file is also saved, in either format in turn, and loaded back.
        if (i % 3 == 0) jobs.push_back({files[i], i % 2 == 0 ? FORMAT_XWD_X11 : FORMAT_XWD_X10});
    }
    return jobs;
}

TEST(Threads, ConcurrentLoadsAndSavesMatchSerialRuns) {
    const std::vector<Job> jobs = corpusJobs();
    if (jobs.empty()) FAIL() << "no corpus at " << XWD_CORPUS_DIR;

    std::vector<Result> serial;
    for (size_t i = 0; i < jobs.size(); ++i) serial.push_back(run(jobs[i], 0, i));
    size_t saves = 0;
    for (const Result& r : serial)
        saves += r.saveStatus == STATUS_SUCCESS && !r.reloaded.rows.empty();
    ASSERT_GT(saves, 0u) << "no job saved and loaded back an image";

    // Jobs handed out one at a time from a shared counter, so that the threads work on
    // different files at the same time, each job ROUNDS times.
    const size_t total = jobs.size() * ROUNDS;
    std::vector<Result> concurrent(total);
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < THREADS; ++w)
        workers.emplace_back([&, w] {
            for (size_t k = next.fetch_add(1); k < total; k = next.fetch_add(1))
                concurrent[k] = run(jobs[k % jobs.size()], w + 1, k);
        });
    for (std::thread& t : workers) t.join();

    for (size_t k = 0; k < total; ++k) {
        const size_t i = k % jobs.size();
        EXPECT_TRUE(concurrent[k] == serial[i])
            << jobs[i].file << " (save format " << jobs[i].saveFormat << ")";
    }
}

}  // namespace
}  // namespace reliability
