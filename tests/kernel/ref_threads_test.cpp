// The reference kernel used from many threads at once, as hosts do. Meant to be run under
// ThreadSanitizer as well; here it checks that every thread still sees correct results.
#include "temp_files.h"
#include "xwdfilter/kernel.h"
#include "xwdfilter/kernel_extras.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace kerneltest;  // Bytes, TempDir and the whole-file helpers

constexpr int kThreads = 8;

// Each thread writes its own file in rows, reads it back in rows through a fresh handle, and
// makes and frees blocks and palettes along the way.
TEST(RefThreads, IndependentFilesBlocksAndPalettes) {
  TempDir dir;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string path = dir.file("thread" + std::to_string(t));
      const Bytes data = patternBytes(64 * 1000, static_cast<uint32_t>(t));
      for (int round = 0; round < 3; ++round) {
        const int32_t out = krnOpen(path.c_str(), KRN_OPEN_WRITE_FLAGS, KRN_OPEN_WRITE_PERMISSION);
        if (out < 0) { ++failures; return; }
        for (size_t at = 0; at < data.size(); at += 64)
          if (krnWrite(out, data.data() + at, 64) != 64) ++failures;
        krnClose(out);

        const int32_t in = krnOpen(path.c_str(), KRN_OPEN_READ_FLAGS, KRN_OPEN_READ_PERMISSION);
        if (in < 0) { ++failures; return; }
        uint8_t* row = static_cast<uint8_t*>(krnAlloc(64));
        for (size_t at = 0; at < data.size(); at += 64) {
          if (krnRead(in, row, 64) != 64 || !std::equal(row, row + 64, data.begin() + at))
            ++failures;
        }
        krnFree(row);
        krnClose(in);

        KrnPalette palette = krnGreyPalette(1 + (t + round) % 8);
        if (krnPaletteCount(palette) < 2) ++failures;
        krnPaletteFree(palette);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

// Threads sharing one handle: each seek-and-read pair may be interleaved with the others, so
// only the sizes are checked; the point is that nothing races or crashes. One thread closes
// the handle midway, after which the others' calls fail cleanly.
TEST(RefThreads, SharedHandleAndConcurrentClose) {
  TempDir dir;
  const std::string path = dir.file("shared");
  writeWholeFile(path, patternBytes(100000, 9));
  const int32_t file = krnOpen(path.c_str(), KRN_OPEN_READ_FLAGS, KRN_OPEN_READ_PERMISSION);
  ASSERT_GE(file, 0);
  std::atomic<int> badCounts{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      uint8_t buffer[300];
      for (int i = 0; i < 2000; ++i) {
        if (t == 0 && i == 1000) krnClose(file);
        krnSeek(file, static_cast<uint32_t>((i * 97 + t * 1009) % 100000), 0);
        const int32_t n = krnRead(file, buffer, sizeof buffer);
        if (n > static_cast<int32_t>(sizeof buffer)) ++badCounts;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(badCounts.load(), 0);
  uint8_t byte;
  EXPECT_LT(krnRead(file, &byte, 1), 0);
}

}  // namespace
