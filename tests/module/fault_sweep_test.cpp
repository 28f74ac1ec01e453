// Every kernel call of a load or a save failed in turn: each run gives the status of the step
// that failed and releases everything it took.
#include <algorithm>
#include <fstream>

#include "kernel_guard.h"
#include "test_host.h"
#include "test_saver.h"
#include "xwd_builder.h"

namespace testing_xwd {
namespace {

// Counts the kernel calls of a successful load or save, then repeats the operation with each
// counted call failed in turn. A sweep table pairs the function that plans a failure with the
// number of calls and the status that such a failure must give. Each round resets the fake kernel
// before it plans, so that call n is counted from the start of its own run, and ends by checking
// that nothing is still held.
class FaultSweep : public KernelGuard {};

const char* const LOAD_FIXTURES[] = {
    "xvfb/xvfb_d24_small.xwd",        "xvfb/xvfb_d16_small.xwd",    "xvfb/xvfb_d8_small_xy.xwd",
    "xvfb/xvfb_d30_win_xy.xwd",       "peers/pnmtoxwd_bw_small.xwd", "peers/pnmtoxwd_pd4_pal16.xwd",
    "variants/bits_xybitmap__bo1_bi1_u16_p16.xwd", "xvfb/xvfb_d24_tiny_root_mv.xwd",
    "x10/x10_z4_pal16.xwd",           "x10/undecoded/x10_xy4_lsbplane.xwd",
};

// Runs a load with nothing but fltLoad (no probe) and returns its status.
int32_t loadOnly(const std::string& path) {
    HostBitmap bitmap{};
    LoadRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &bitmap;
    // The callback returns 1 for each row, with which the unfailed run succeeds, so a failing
    // round ends through its planned failure and not through the host.
    request.rowCallback = [](int32_t, HostBitmap*, uint8_t*, int32_t, int32_t, int32_t, int32_t) { return 1; };
    const int32_t status = fltLoad(&request);
    // The palette in the bitmap is the caller's to free, whatever the status; left alone, it would
    // show up in expectNothingOutstanding.
    if (bitmap.palette != nullptr) krnPaletteFree(bitmap.palette);
    return status;
}

TEST_F(FaultSweep, Load) {
    for (const char* fixture : LOAD_FIXTURES) {
        const std::string path = std::string(XWD_CORPUS_DIR) + "/" + fixture;
        if (!std::ifstream(path)) FAIL() << "no corpus at " << XWD_CORPUS_DIR;
        fkReset();
        ASSERT_EQ(loadOnly(path), STATUS_SUCCESS) << fixture;
        const uint64_t allocs = fkCallCount(FK_ALLOC);
        const uint64_t reads = fkCallCount(FK_READ);
        // The palette sweep runs up to this sum, so fkFailPaletteAt has to number the calls of all
        // three kinds together. If a fixture makes no palette, the sum is 0 and its sweep has no
        // rounds.
        const uint64_t palettes = fkCallCount(FK_FIXED_PALETTE) + fkCallCount(FK_GREY_PALETTE) +
                                  fkCallCount(FK_PALETTE_FROM_TABLE);
        struct Sweep {
            void (*plan)(uint64_t);
            uint64_t calls;
            int32_t status;
        } sweeps[] = {{fkFailAllocAt, allocs, STATUS_NO_MEMORY},
                      {fkShortReadAt, reads, STATUS_READ_FAILED},
                      {fkFailPaletteAt, palettes, STATUS_BAD_FORMAT},
                      {fkFailOpenAt, 1, STATUS_OPEN_FAILED}};
        for (const auto& sweep : sweeps) {
            // Calls are numbered from 1, so the last counted call is included.
            for (uint64_t n = 1; n <= sweep.calls; ++n) {
                fkReset();
                sweep.plan(n);
                EXPECT_EQ(loadOnly(path), sweep.status) << fixture << " call " << n;
                expectNothingOutstanding();
            }
        }
    }
}

SaveSource plainSource(int32_t depth) {
    SaveSource s;
    // Nine pixels at depth 1 end inside the second byte of a row, so the rows are not made of full
    // bytes only.
    s.width = 9;
    s.height = 4;
    s.hostBits = depth == 32 ? 32 : depth;
    s.rows.assign(4, std::vector<uint8_t>(paddedStride(9, depth), 0x5A));
    return s;
}

TEST_F(FaultSweep, Save) {
    for (const int32_t format : {FORMAT_XWD_X11, FORMAT_XWD_X10}) {
        for (const int32_t bits : {1, 8, 24}) {
            // The source depth follows the format for 24 bits: X11 gets 32-bit rows and X10 gets
            // 8-bit rows, while 1 and 8 bits are used as they are.
            const int32_t depth = bits <= 8 ? bits : format == FORMAT_XWD_X11 ? 32 : 8;
            const SaveSource s = plainSource(depth);
            // One path serves the first run and all rounds, so a save also has to cope with what
            // the round before left there.
            TempFile file;
            fkReset();
            ASSERT_EQ(saveImage(file.path(), format, bits, s).status, STATUS_SUCCESS);
            const uint64_t allocs = fkCallCount(FK_ALLOC);
            const uint64_t writes = fkCallCount(FK_WRITE);
            struct Sweep {
                void (*plan)(uint64_t);
                uint64_t calls;
                int32_t status;
            } sweeps[] = {{fkFailAllocAt, allocs, STATUS_NO_MEMORY},
                          {fkShortWriteAt, writes, STATUS_WRITE_FAILED},
                          {fkFailOpenAt, 1, STATUS_CREATE_FAILED}};
            for (const auto& sweep : sweeps) {
                for (uint64_t n = 1; n <= sweep.calls; ++n) {
                    fkReset();
                    sweep.plan(n);
                    const SaveRun run = saveImage(file.path(), format, bits, s);
                    EXPECT_EQ(run.status, sweep.status) << format << "/" << bits << " call " << n;
                    // This must stop the test, because back() on an empty vector is undefined.
                    ASSERT_FALSE(run.calls.empty());
                    EXPECT_EQ(run.calls.back(), "release");
                    EXPECT_EQ(std::count(run.calls.begin(), run.calls.end(), "release"), 1);
                    // The file has to be closed before the release call, also when a write failed
                    // halfway.
                    EXPECT_EQ(run.openFilesAtRelease, 0);
                    expectNothingOutstanding();
                }
            }
        }
    }
}

}  // namespace
}  // namespace testing_xwd
