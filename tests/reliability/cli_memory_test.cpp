// What hostile files cost xwdtool: each file of fixtures/HOSTILE.tsv (and large non-images made
// here: /dev/zero and a sparse 300 MiB file of zeros), converted to every output type, exits 1
// with its message, leaves no output, and peaks below 64 MiB of RSS; a batch of 15 of them at
// -j 15 stays below 15 x 64 MiB for the whole process. Peak RSS is the child's ru_maxrss from
// wait4, the figure /usr/bin/time -v reports as "Maximum resident set size". The test is not
// timed.
//
// Under AddressSanitizer or ThreadSanitizer RSS says nothing (shadow memory, quarantine, cleared
// blocks): such builds check the exit status, the message and the absent output only.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "memory_measure.h"

namespace {

namespace fs = std::filesystem;

using testing_xwd::kMeasureMemory;

constexpr long kBoundKiB = 64 * 1024;
constexpr int kBatch = 15;

struct Hostile {
    std::string path;     // the input as given to xwdtool
    std::string message;  // what follows "xwdtool: <path>: " ("* (status N)": the status only)
};

struct ToolRun {
    int exitCode = -1;
    std::string err;
    long maxRssKiB = 0;
};

// Runs xwdtool with `args`, stdout to /dev/null, stderr collected; the child's exit code and
// peak RSS.
ToolRun runTool(const std::vector<std::string>& args, const fs::path& errFile) {
    std::vector<char*> argv;
    std::string tool = XWD_TOOL;
    argv.push_back(tool.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open("/dev/null", O_WRONLY);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || err < 0) _exit(126);
        dup2(out, 1);
        dup2(err, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    ToolRun r;
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) {
        ADD_FAILURE() << "cannot run " << XWD_TOOL << ": " << std::strerror(errno);
        return r;
    }
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.maxRssKiB = usage.ru_maxrss;
    std::ifstream in(errFile);
    std::stringstream text;
    text << in.rdbuf();
    r.err = text.str();
    return r;
}

std::vector<Hostile> listed() {
    std::vector<Hostile> cases;
    const std::string listing = std::string(XWD_RELIABILITY_FIXTURES) + "/HOSTILE.tsv";
    std::ifstream in(listing);
    EXPECT_TRUE(in) << "cannot read " << listing;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t a = line.find('\t'), b = line.find('\t', a + 1);
        EXPECT_NE(b, std::string::npos) << "bad line in HOSTILE.tsv: " << line;
        if (b == std::string::npos) continue;
        Hostile h{std::string(XWD_RELIABILITY_FIXTURES) + "/" + line.substr(0, a),
                  line.substr(a + 1, b - a - 1)};
        EXPECT_TRUE(fs::is_regular_file(h.path)) << "missing fixture " << h.path;
        cases.push_back(h);
    }
    EXPECT_FALSE(cases.empty()) << "no cases in " << listing;
    return cases;
}

// Whether `err` has the line "xwdtool: <path>: <message>" ("*" before " (status N)" matches
// any words).
bool hasLine(const std::string& err, const Hostile& h) {
    const std::string head = "xwdtool: " + h.path + ": ";
    std::istringstream lines(err);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, head.size(), head) != 0) continue;
        const std::string rest = line.substr(head.size());
        if (h.message.compare(0, 2, "* ") == 0) {
            const std::string tail = h.message.substr(1);
            if (rest.size() > tail.size() &&
                rest.compare(rest.size() - tail.size(), tail.size(), tail) == 0)
                return true;
        } else if (rest == h.message) {
            return true;
        }
    }
    return false;
}

class CliMemory : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(XWD_TOOL)) << "xwdtool not built at " << XWD_TOOL;
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/xwd_cli_memory.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        dir_ = pattern;
        cases_ = listed();
        // Large non-images: refused after their first bytes, whatever their size.
        const std::string zeros = (dir_ / "zeros_300_mib.bin").string();
        {
            std::ofstream make(zeros);
        }
        ASSERT_EQ(truncate(zeros.c_str(), off_t(300) << 20), 0) << std::strerror(errno);
        const std::string notImage = "not an XWD, PNG or Netpbm image (status -9)";
        cases_.push_back({zeros, notImage});
        cases_.push_back({"/dev/zero", notImage});
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    fs::path dir_;
    std::vector<Hostile> cases_;
};

const char* const kOutputs[] = {"png", "pbm", "pgm", "ppm", "pnm", "pam", "xwd"};

TEST_F(CliMemory, EveryHostileFileToEveryTypeFailsWithItsMessageInBoundedMemory) {
    long highest = 0;
    for (const Hostile& h : cases_) {
        std::vector<std::vector<std::string>> runs;
        for (const char* ext : kOutputs)
            runs.push_back({"convert", "-v", h.path, (dir_ / ("out." + std::string(ext))).string()});
        runs.push_back({"convert", "-v", "--x10", h.path, (dir_ / "out.xwd").string()});
        for (const auto& args : runs) {
            const std::string output = args.back();
            std::string shown;
            for (const auto& a : args) shown += " " + a;
            SCOPED_TRACE("xwdtool" + shown);
            const ToolRun r = runTool(args, dir_ / "stderr.txt");
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_TRUE(hasLine(r.err, h)) << "expected \"" << h.message << "\", got: " << r.err;
            EXPECT_FALSE(fs::exists(output)) << "a failed conversion left " << output;
            if (kMeasureMemory) {
                EXPECT_LT(r.maxRssKiB, kBoundKiB) << "peak RSS in KiB";
            }
            highest = std::max(highest, r.maxRssKiB);
        }
    }
    std::printf("highest peak RSS of a conversion: %ld KiB%s\n", highest,
                kMeasureMemory ? "" : " (sanitizer build: not checked)");
}

TEST_F(CliMemory, BatchOfFifteenAtFifteenJobsStaysBelowFifteenBounds) {
    // Fifteen inputs from the cases in turn, each under a name of its own.
    const fs::path in = dir_ / "in", out = dir_ / "out";
    fs::create_directories(in);
    fs::create_directories(out);
    std::vector<Hostile> batch;
    for (int i = 0; i < kBatch; ++i) {
        const Hostile& h = cases_[size_t(i) % cases_.size()];
        const fs::path name =
            in / (std::to_string(100 + i).substr(1) + "_" + fs::path(h.path).filename().string());
        std::error_code ec;
        fs::create_symlink(h.path, name, ec);
        ASSERT_FALSE(ec) << name << ": " << ec.message();
        batch.push_back({name.string(), h.message});
    }
    std::vector<std::string> args = {"convert", "-v", "--to", "png", "-o", out.string(), "-j",
                                      std::to_string(kBatch)};
    for (const Hostile& h : batch) args.push_back(h.path);
    const ToolRun r = runTool(args, dir_ / "stderr.txt");
    EXPECT_EQ(r.exitCode, 1);
    for (const Hostile& h : batch)
        EXPECT_TRUE(hasLine(r.err, h)) << h.path << ": expected \"" << h.message << "\", got: "
                                       << r.err;
    EXPECT_TRUE(fs::is_empty(out)) << "failed conversions left outputs in " << out;
    if (kMeasureMemory) {
        EXPECT_LT(r.maxRssKiB, kBatch * kBoundKiB) << "peak RSS in KiB";
    }
    std::printf("peak RSS of the batch: %ld KiB%s\n", r.maxRssKiB,
                kMeasureMemory ? "" : " (sanitizer build: not checked)");
}

}  // namespace
