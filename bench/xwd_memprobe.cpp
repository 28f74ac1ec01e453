// Memory that the module takes during fltLoad and fltSave, per case: every block it asks the
// kernel for goes through krnAlloc, and this program brings its own krnAlloc and krnFree
// (which the module's undefined references bind to, ahead of the reference kernel's), so it
// can tell the peak of live blocks. The rest of the kernel is the reference one.
//
//   xwd_memprobe [--xwd-dir=DIR] [--xwd-size=N]
//
// A module whose memory is O(row) shows a peak of a few rows, the same for 1000 rows as for
// 1000000.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cases.h"
#include "host_side.h"
#include "xwdfilter/xwdfilter.h"

namespace {

struct Counters {
    uint64_t live = 0;
    uint64_t peak = 0;
    uint64_t largest = 0;
    uint64_t calls = 0;
};
Counters gCounters;

constexpr size_t kHeader = 16;  // keeps the blocks 16-byte aligned

}  // namespace

extern "C" __attribute__((visibility("default"))) void* krnAlloc(uint32_t size) {
    auto* raw = static_cast<uint8_t*>(std::malloc(kHeader + (size > 0 ? size : 1)));
    if (raw == nullptr) return nullptr;
    const uint64_t n = size;
    std::memcpy(raw, &n, sizeof n);
    gCounters.live += n;
    gCounters.calls += 1;
    if (gCounters.live > gCounters.peak) gCounters.peak = gCounters.live;
    if (n > gCounters.largest) gCounters.largest = n;
    return raw + kHeader;
}

extern "C" __attribute__((visibility("default"))) void krnFree(void* block) {
    if (block == nullptr) return;
    uint8_t* raw = static_cast<uint8_t*>(block) - kHeader;
    uint64_t n = 0;
    std::memcpy(&n, raw, sizeof n);
    gCounters.live -= n;
    std::free(raw);
}

namespace {

using namespace xwdbench;

void printRow(const std::string& name, uint32_t height, uint32_t rowBytes, uint64_t dataBytes,
              const Counters& c) {
    std::printf("| %-24s | %8u | %9u | %11llu | %6llu | %10llu | %10llu | %7.2f | %6llu |\n",
                name.c_str(), height, rowBytes, static_cast<unsigned long long>(dataBytes),
                static_cast<unsigned long long>(c.calls), static_cast<unsigned long long>(c.peak),
                static_cast<unsigned long long>(c.largest),
                rowBytes > 0 ? static_cast<double>(c.peak) / rowBytes : 0.0,
                static_cast<unsigned long long>(c.live));
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    uint32_t size = 4096;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--xwd-dir=", 10) == 0) {
            dir = argv[i] + 10;
        } else if (std::strncmp(argv[i], "--xwd-size=", 11) == 0) {
            size = static_cast<uint32_t>(std::strtoul(argv[i] + 11, nullptr, 10));
        } else {
            std::fprintf(stderr, "usage: xwd_memprobe [--xwd-dir=DIR] [--xwd-size=N]\n");
            return 2;
        }
    }
    bool ownDir = false;
    if (dir.empty()) {
        char pattern[] = "/tmp/xwd-memprobe.XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return 1;
        dir = pattern;
        ownDir = true;
    } else {
        std::filesystem::create_directories(dir);
    }

    std::printf("Module memory through krnAlloc (bytes). row = bytes of a delivered row (load) "
                "or of a prepared row (save); live after = bytes not given back.\n\n");
    std::printf("| %-24s | %8s | %9s | %11s | %6s | %10s | %10s | %7s | %6s |\n", "case", "rows",
                "row", "image bytes", "allocs", "peak live", "largest", "peak/row", "after");
    std::printf("|--------------------------|----------|-----------|-------------|--------|------------"
                "|------------|---------|--------|\n");
    int status = 0;
    std::vector<LoadCase> loads = loadCases(size);
    for (LoadCase& c : loads) {
        prepareLoadCase(c, dir);
        if (!writeLoadCase(c)) {
            std::fprintf(stderr, "cannot write %s\n", c.path.c_str());
            status = 1;
            continue;
        }
        gCounters = Counters{};
        const LoadResult r = loadIntoBitmap(c, nullptr);  // rows are counted and dropped
        if (r.status != STATUS_SUCCESS || r.rows != static_cast<int32_t>(c.height)) {
            std::fprintf(stderr, "%s: fltLoad returned %d after %d rows\n", c.name.c_str(),
                         r.status, r.rows);
            status = 1;
        }
        if (gCounters.calls == 0) {
            std::fprintf(stderr, "krnAlloc of this program was not called: not interposed\n");
            status = 1;
        }
        printRow("load " + c.name, c.height, c.outStride, c.fileSize - c.dataOffset, gCounters);
        if (ownDir) std::filesystem::remove(c.path);
    }
    std::vector<SaveCase> saves = saveCases(size);
    for (SaveCase& c : saves) {
        prepareSaveCase(c, dir);
        gCounters = Counters{};
        const int32_t s = saveRows(c);
        if (s != STATUS_SUCCESS) {
            std::fprintf(stderr, "%s: fltSave returned %d\n", c.name.c_str(), s);
            status = 1;
        }
        printRow("save " + c.name, c.height, c.stride, c.rows.size(), gCounters);
        std::filesystem::remove(c.path);
    }
    if (ownDir) std::filesystem::remove_all(dir);
    return status;
}
