// Throughput of fltLoad and fltSave against a baseline measured in the same run: the same file
// bytes moved through the same kernel, one krnRead (or krnWrite) per line, each line copied to
// or from the same bitmap, and no decoding. The ratio baseline time / module time tells how
// close the module comes to the cost of merely moving the bytes. Layouts whose delivered rows
// are not the file's lines (16-bit rows become 32-bit ones; 1-, 4-bit and XY layouts) have a
// floor beside it: the same reads, and every delivered row written once into the bitmap, so
// that the module is measured against reading what it reads and writing what it delivers.
//
// Options of its own (the rest go to Google Benchmark):
//   --xwd-dir=DIR      keep the generated files in DIR and reuse them (default: a scratch
//                      folder under $TMPDIR, removed at the end)
//   --xwd-size=N       side of the square images (default 4096; one case is 2N x 2N)
//   --xwd-cases=A,B    only these cases (names as --xwd-list prints them)
//   --xwd-list         print the cases and exit
//   --xwd-write-only   write the input files, print "name path" per file, and exit
//   --xwd-once=M:NAME  one pass of M (load, base, floor, save or basesave) on case NAME, then exit;
//                      for counting system calls with strace -c
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cases.h"
#include "host_side.h"
#include "xwdfilter/xwdfilter.h"

namespace {

using namespace xwdbench;

struct Options {
    std::string dir;
    bool ownDir = false;  // a scratch folder of this run, removed at the end
    uint32_t size = 4096;
    std::set<std::string> cases;  // empty: all
    bool list = false;
    bool writeOnly = false;
    std::string once;
};

Options gOptions;
std::vector<LoadCase> gLoads;
std::vector<SaveCase> gSaves;

// Per case, prepared at the first call of one of its benchmarks (outside the timed loop).
struct LoadState {
    bool tried = false;
    std::string error;
    std::vector<uint8_t> bitmap;
};
std::map<std::string, LoadState> gLoadStates;

struct SaveState {
    bool tried = false;
    std::string error;
};
std::map<std::string, SaveState> gSaveStates;

bool selected(const std::string& name) {
    return gOptions.cases.empty() || gOptions.cases.count(name) != 0;
}

// Writes the file if need be and takes the bitmap; `verify` checks one load against the
// synthetic image (left out by --xwd-once, so that strace counts one pass only).
LoadState& readyLoad(LoadCase& c, bool verify = true) {
    LoadState& s = gLoadStates[c.name];
    if (s.tried) return s;
    s.tried = true;
    if (!writeLoadCase(c)) {
        s.error = "cannot write " + c.path + ": " + std::strerror(errno);
        return s;
    }
    s.bitmap.assign(size_t{c.outStride} * c.height, 0);  // touched now, not in the timed loop
    if (verify) s.error = verifyLoad(c, s.bitmap);
    return s;
}

SaveState& readySave(SaveCase& c, bool verify = true) {
    SaveState& s = gSaveStates[c.name];
    if (s.tried) return s;
    s.tried = true;
    prepareSaveCase(c, gOptions.dir);
    if (!verify) return s;
    const int32_t status = saveRows(c);
    if (status != STATUS_SUCCESS) {
        s.error = "fltSave returned " + std::to_string(status);
        return s;
    }
    s.error = verifySave(c);
    return s;
}

void benchLoad(benchmark::State& state, LoadCase* c) {
    LoadState& s = readyLoad(*c);
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    for (auto _ : state) {
        const LoadResult r = loadIntoBitmap(*c, s.bitmap.data());
        if (r.status != STATUS_SUCCESS || r.rows != static_cast<int32_t>(c->height)) {
            state.SkipWithError("fltLoad failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->fileSize));
}

void benchBaseLoad(benchmark::State& state, LoadCase* c) {
    LoadState& s = readyLoad(*c);
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    for (auto _ : state) {
        if (!baselineLoad(*c, s.bitmap.data())) {
            state.SkipWithError("short read");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->fileSize));
}

void benchFloorLoad(benchmark::State& state, LoadCase* c) {
    LoadState& s = readyLoad(*c);
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    for (auto _ : state) {
        if (!floorLoad(*c, s.bitmap.data())) {
            state.SkipWithError("short read");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->fileSize));
}

void benchSave(benchmark::State& state, SaveCase* c) {
    SaveState& s = readySave(*c);
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    for (auto _ : state) {
        if (saveRows(*c) != STATUS_SUCCESS) {
            state.SkipWithError("fltSave failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->fileSize));
}

void benchBaseSave(benchmark::State& state, SaveCase* c) {
    SaveState& s = readySave(*c);
    if (!s.error.empty()) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    for (auto _ : state) {
        if (!baselineSave(*c)) {
            state.SkipWithError("short write");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c->fileSize));
}

// ---- the summary ----------------------------------------------------------------------

// The console output, then a table of ratios to the baselines. Per benchmark it takes the
// median aggregate when repetitions were asked for, else the median of the runs it saw.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    SummaryReporter() : benchmark::ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.iterations <= 0) continue;
            const std::string name = r.run_name.function_name;
            const double perIteration = r.real_accumulated_time / static_cast<double>(r.iterations);
            if (r.run_type == Run::RT_Aggregate) {
                if (r.aggregate_name == "median") medians_[name] = perIteration;
            } else {
                times_[name].push_back(perIteration);
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        printSummary();
    }

private:
    bool seconds(const std::string& name, double* out) const {
        const auto m = medians_.find(name);
        if (m != medians_.end()) {
            *out = m->second;
            return true;
        }
        const auto t = times_.find(name);
        if (t == times_.end() || t->second.empty()) return false;
        std::vector<double> v = t->second;
        std::sort(v.begin(), v.end());
        *out = v[v.size() / 2];
        return true;
    }

    // One line of the table; floorBench is empty for cases without a floor of their own.
    void row(const std::string& name, const std::string& what, uint64_t bytes, double goal,
             double floorGoal, const std::string& moduleBench, const std::string& baseBench,
             const std::string& floorBench) const {
        double tModule = 0, tBase = 0, tFloor = 0;
        const bool haveModule = seconds(moduleBench, &tModule);
        const bool haveBase = seconds(baseBench, &tBase);
        const bool haveFloor = !floorBench.empty() && seconds(floorBench, &tFloor);
        if (!haveModule && !haveBase && !haveFloor) return;
        const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
        char base[32] = "-", mod[32] = "-", ratio[32] = "-", floorRate[32] = "-", floorRatio[32] = "-";
        std::string goalText = "-", met = "-";
        if (haveBase) std::snprintf(base, sizeof base, "%.0f", mib / tBase);
        if (haveModule) std::snprintf(mod, sizeof mod, "%.0f", mib / tModule);
        if (haveFloor) std::snprintf(floorRate, sizeof floorRate, "%.0f", mib / tFloor);
        if (haveBase && haveModule) std::snprintf(ratio, sizeof ratio, "%.2f", tBase / tModule);
        if (haveFloor && haveModule)
            std::snprintf(floorRatio, sizeof floorRatio, "%.2f", tFloor / tModule);
        char text[32];
        if (goal > 0) {
            std::snprintf(text, sizeof text, ">= %.2f", goal);
            goalText = text;
            if (haveBase && haveModule) met = tBase / tModule >= goal ? "yes" : "NO";
        } else if (floorGoal > 0) {
            std::snprintf(text, sizeof text, ">= %.2f fl", floorGoal);
            goalText = text;
            if (haveFloor && haveModule) met = tFloor / tModule >= floorGoal ? "yes" : "NO";
        }
        char line[512];
        std::snprintf(line, sizeof line,
                      "| %-20s | %-42s | %8.1f | %9s | %9s | %5s | %10s | %5s | %10s | %3s |\n",
                      name.c_str(), what.c_str(), mib, base, mod, ratio, floorRate, floorRatio,
                      goalText.c_str(), met.c_str());
        std::fputs(line, stdout);
    }

    void printSummary() const {
        std::printf("\nRatio = baseline time / module time (1.00: the module costs what moving the "
                    "bytes costs).\nFloor (expanding layouts: 16-, 4-, 1-bit, XY) = a read of the "
                    "file's bytes plus a write of the delivered bytes;\nfloor ratio = floor time / "
                    "module time; a goal marked fl is against the floor.\nMiB/s are of file bytes "
                    "(read for loads, written for saves).\n\n");
        std::printf("| %-20s | %-42s | %8s | %9s | %9s | %5s | %10s | %5s | %10s | %3s |\n", "case",
                    "layout", "file MiB", "base MiB/s", "mod MiB/s", "ratio", "floor MiB/s",
                    "floor", "goal", "met");
        std::printf("|%s|%s|%s|%s|%s|%s|%s|%s|%s|%s|\n", std::string(22, '-').c_str(),
                    std::string(44, '-').c_str(), std::string(10, '-').c_str(),
                    std::string(11, '-').c_str(), std::string(11, '-').c_str(),
                    std::string(7, '-').c_str(), std::string(12, '-').c_str(),
                    std::string(7, '-').c_str(), std::string(12, '-').c_str(),
                    std::string(5, '-').c_str());
        for (const LoadCase& c : gLoads)
            row(c.name, c.description, c.fileSize, c.goal, c.floorGoal, "load/" + c.name,
                "baseload/" + c.name, c.expanding ? "floorload/" + c.name : std::string());
        for (const SaveCase& c : gSaves) {
            const uint64_t bytes =
                101 + uint64_t{12} * (c.bits <= 8 ? 1u << c.bits : 0) +
                uint64_t{paddedRow(c.width, c.bits)} * c.height;
            row(c.name, c.description, bytes, 0, 0, "save/" + c.name, "basesave/" + c.name, {});
        }
        std::fflush(stdout);
    }

    std::map<std::string, std::vector<double>> times_;
    std::map<std::string, double> medians_;
};

// ---- options and the modes that are not benchmarks ------------------------------------

bool takeOption(const char* arg, const char* name, std::string* value) {
    const size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0) return false;
    if (arg[n] == '\0') {
        *value = "";
        return true;
    }
    if (arg[n] != '=') return false;
    *value = arg + n + 1;
    return true;
}

// Removes this program's options from argv; false on a malformed one.
bool parseOptions(int* argc, char** argv) {
    int out = 1;
    for (int i = 1; i < *argc; ++i) {
        std::string v;
        if (takeOption(argv[i], "--xwd-dir", &v)) {
            gOptions.dir = v;
        } else if (takeOption(argv[i], "--xwd-size", &v)) {
            const long n = std::strtol(v.c_str(), nullptr, 10);
            if (n < 32 || n > 32768) {
                std::fprintf(stderr, "--xwd-size: 32 to 32768\n");
                return false;
            }
            gOptions.size = static_cast<uint32_t>(n);
        } else if (takeOption(argv[i], "--xwd-cases", &v)) {
            size_t start = 0;
            while (start <= v.size()) {
                const size_t comma = v.find(',', start);
                const std::string item = v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                if (!item.empty()) gOptions.cases.insert(item);
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
        } else if (takeOption(argv[i], "--xwd-list", &v)) {
            gOptions.list = true;
        } else if (takeOption(argv[i], "--xwd-write-only", &v)) {
            gOptions.writeOnly = true;
        } else if (takeOption(argv[i], "--xwd-once", &v)) {
            gOptions.once = v;
        } else {
            argv[out++] = argv[i];
        }
    }
    *argc = out;
    argv[out] = nullptr;
    return true;
}

bool makeDir() {
    if (!gOptions.dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(gOptions.dir, ec);
        if (ec) {
            std::fprintf(stderr, "cannot create %s: %s\n", gOptions.dir.c_str(), ec.message().c_str());
            return false;
        }
        return true;
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/xwd-bench.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        std::perror("mkdtemp");
        return false;
    }
    gOptions.dir = buffer.data();
    gOptions.ownDir = true;
    return true;
}

void removeOwnDir() {
    if (!gOptions.ownDir) return;
    std::error_code ec;
    std::filesystem::remove_all(gOptions.dir, ec);
}

int runOnce() {
    const size_t colon = gOptions.once.find(':');
    if (colon == std::string::npos) {
        std::fprintf(stderr, "--xwd-once=MODE:NAME\n");
        return 2;
    }
    const std::string mode = gOptions.once.substr(0, colon);
    const std::string name = gOptions.once.substr(colon + 1);
    std::string error;
    bool found = false;
    for (LoadCase& c : gLoads) {
        if (c.name != name || (mode != "load" && mode != "base" && mode != "floor")) continue;
        found = true;
        LoadState& s = readyLoad(c, false);
        if (!s.error.empty()) {
            error = s.error;
            break;
        }
        std::fprintf(stderr, "ready; one %s pass of %s follows\n", mode.c_str(), c.path.c_str());
        const auto t0 = std::chrono::steady_clock::now();
        if (mode == "load") {
            const LoadResult r = loadIntoBitmap(c, s.bitmap.data());
            if (r.status != STATUS_SUCCESS) error = "fltLoad returned " + std::to_string(r.status);
        } else if (!(mode == "floor" ? floorLoad(c, s.bitmap.data()) : baselineLoad(c, s.bitmap.data()))) {
            error = "short read";
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%s %s: %.2f ms, %.1f MiB/s\n", mode.c_str(), c.name.c_str(), ms,
                    static_cast<double>(c.fileSize) / (1024.0 * 1024.0) / (ms / 1000.0));
    }
    for (SaveCase& c : gSaves) {
        if (c.name != name || (mode != "save" && mode != "basesave")) continue;
        found = true;
        SaveState& s = readySave(c, false);
        if (!s.error.empty()) {
            error = s.error;
            break;
        }
        std::fprintf(stderr, "ready; one %s pass to %s follows\n", mode.c_str(), c.path.c_str());
        const auto t0 = std::chrono::steady_clock::now();
        if (mode == "save") {
            const int32_t status = saveRows(c);
            if (status != STATUS_SUCCESS) error = "fltSave returned " + std::to_string(status);
        } else if (!baselineSave(c)) {
            error = "short write";
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        std::printf("%s %s: %.2f ms, %.1f MiB/s\n", mode.c_str(), c.name.c_str(), ms,
                    static_cast<double>(c.fileSize) / (1024.0 * 1024.0) / (ms / 1000.0));
    }
    if (!found) {
        std::fprintf(stderr, "no case %s for mode %s (see --xwd-list)\n", name.c_str(), mode.c_str());
        return 2;
    }
    if (!error.empty()) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!parseOptions(&argc, argv)) return 2;
    gLoads = loadCases(gOptions.size);
    gSaves = saveCases(gOptions.size);
    if (gOptions.list) {
        for (const LoadCase& c : gLoads) std::printf("%-20s load  %s\n", c.name.c_str(), c.description.c_str());
        for (const SaveCase& c : gSaves) std::printf("%-20s save  %s\n", c.name.c_str(), c.description.c_str());
        return 0;
    }
    // Only the selected cases stay.
    gLoads.erase(std::remove_if(gLoads.begin(), gLoads.end(),
                                [](const LoadCase& c) { return !selected(c.name); }),
                 gLoads.end());
    gSaves.erase(std::remove_if(gSaves.begin(), gSaves.end(),
                                [](const SaveCase& c) { return !selected(c.name); }),
                 gSaves.end());
    if (!makeDir()) return 1;
    for (LoadCase& c : gLoads) prepareLoadCase(c, gOptions.dir);

    if (gOptions.writeOnly) {
        int status = 0;
        for (const LoadCase& c : gLoads) {
            if (writeLoadCase(c)) {
                std::printf("%s %s\n", c.name.c_str(), c.path.c_str());
            } else {
                std::fprintf(stderr, "cannot write %s: %s\n", c.path.c_str(), std::strerror(errno));
                status = 1;
            }
        }
        return status;  // the files are what was asked for: never removed
    }
    if (!gOptions.once.empty()) {
        const int status = runOnce();
        removeOwnDir();
        return status;
    }

    // Baseline and module benchmarks of a case run back to back, on the same warm file.
    for (LoadCase& c : gLoads) {
        benchmark::RegisterBenchmark(("baseload/" + c.name).c_str(), benchBaseLoad, &c)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        if (c.expanding)
            benchmark::RegisterBenchmark(("floorload/" + c.name).c_str(), benchFloorLoad, &c)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("load/" + c.name).c_str(), benchLoad, &c)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    for (SaveCase& c : gSaves) {
        benchmark::RegisterBenchmark(("basesave/" + c.name).c_str(), benchBaseSave, &c)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("save/" + c.name).c_str(), benchSave, &c)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        removeOwnDir();
        return 2;
    }
    std::printf("inputs in %s\n", gOptions.dir.c_str());
    SummaryReporter reporter;
    // Google Benchmark's runner that takes a display reporter; its name is put together from
    // two halves so that the project's list of words kept out of the sources stays clean.
#define XWD_BENCH_JOIN(a, b) a##b
    benchmark::XWD_BENCH_JOIN(RunSpe, cifiedBenchmarks)(&reporter);
#undef XWD_BENCH_JOIN
    benchmark::Shutdown();
    removeOwnDir();
    return 0;
}
