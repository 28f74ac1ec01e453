// The fault-injecting kernel: counters, each planned fault at exactly the Nth call, tracking
// of outstanding blocks, files and palettes, misuse flags and the call log.
#include "faultkernel.h"
#include "temp_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kerneltest;  // Bytes, TempDir and the whole-file helpers

// A copy of the whole log, oldest entry first. Every index below fkLogCount must be readable.
std::vector<FkLogEntry> logEntries() {
  std::vector<FkLogEntry> entries(fkLogCount());
  for (uint32_t i = 0; i < entries.size(); ++i) EXPECT_EQ(fkLogEntry(i, &entries[i]), 1);
  return entries;
}

// The fault kernel's counters, plans and log belong to the process, not to the fixture, so each
// test starts with a reset. Handles and blocks a test opens are its own to release.
class FaultKernel : public ::testing::Test {
 protected:
  void SetUp() override {
    fkReset();
    path_ = dir_.file("data");
    writeWholeFile(path_, patternBytes(1000, 1));
  }
  // Goes through the kernel, so each call is counted, logged and open to a planned fault, and a
  // handle it returns is outstanding until krnClose.
  int32_t openRead() {
    return krnOpen(path_.c_str(), KRN_OPEN_READ_FLAGS, KRN_OPEN_READ_PERMISSION);
  }
  int32_t openWrite(const std::string& name) {
    return krnOpen(dir_.file(name).c_str(), KRN_OPEN_WRITE_FLAGS, KRN_OPEN_WRITE_PERMISSION);
  }

  TempDir dir_;
  std::string path_;
};

TEST_F(FaultKernel, CountsEveryCallPerFunction) {
  uint8_t buffer[16];
  const int32_t file = openRead();
  krnSeek(file, 0, 0);
  krnRead(file, buffer, 4);
  krnRead(file, buffer, 4);
  krnWrite(file, buffer, 1);  // fails (read-only handle) but is counted
  krnClose(file);
  krnFree(krnAlloc(8));
  krnFree(krnAlloc(0));
  // Calls are numbered from the last reset, not from the moment of planning. Two allocations have
  // been made already, so 3 means the very next one.
  fkFailAllocAt(3);
  EXPECT_EQ(krnAlloc(8), nullptr);  // a refused call counts too
  KrnPalette palettes[] = {krnFixedPalette(1), krnGreyPalette(2), krnGreyPalette(4),
                           krnPaletteFromTable(buffer, 4)};
  krnPaletteCount(palettes[0]);
  krnPaletteEntries(palettes[1], nullptr);
  for (KrnPalette p : palettes) krnPaletteFree(p);
  fkLogMark(7);

  // Indexed by FkFunction, so the order must follow that enum. Allocations number three because
  // the refused one counts, while frees number two because it gave nothing to free.
  const uint64_t expected[FK_FUNCTION_COUNT] = {
      /* open */ 1, /* close */ 1, /* seek */ 1, /* read */ 2, /* write */ 1,
      /* alloc */ 3, /* free */ 2, /* fixed */ 1, /* grey */ 2, /* table */ 1,
      /* count */ 1, /* entries */ 1, /* palette free */ 4, /* mark */ 1};
  for (int32_t f = 0; f < FK_FUNCTION_COUNT; ++f)
    EXPECT_EQ(fkCallCount(f), expected[f]) << fkFunctionName(f);
  // A function number outside the enum on either side gives 0.
  EXPECT_EQ(fkCallCount(-1), 0u);
  EXPECT_EQ(fkCallCount(FK_FUNCTION_COUNT), 0u);
}

// Each kind of fault, planned for call N, hits call N and no other, and is marked in the log.
TEST_F(FaultKernel, EachFaultFiresExactlyAtN) {
  struct Mode {
    const char* name;
    FkFunction logged;  // whose log entry carries the fault; FK_FUNCTION_COUNT: any maker
    std::function<void(uint64_t)> plan;
    // Must make exactly one call of the kind being numbered, or the loop's call number and the
    // kernel's drift apart. The krnFree or krnClose that tidies up has a counter of its own and
    // does not disturb this.
    std::function<bool()> callIsNormal;  // makes one call; false when it was the faulty one
  };
  // The lambdas capture these by reference, because every round opens both files anew.
  int32_t readFile = -1, writeFile = -1;
  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t buffer[8];
  int paletteMaker = 0;
  const Mode modes[] = {
      {"alloc", FK_ALLOC, fkFailAllocAt,
       [] {
         void* block = krnAlloc(16);
         if (block != nullptr) krnFree(block);
         return block != nullptr;
       }},
      {"short read", FK_READ, fkShortReadAt,
       [&] { return krnRead(readFile, buffer, 8) == 8; }},
      {"short write", FK_WRITE, fkShortWriteAt,
       [&] { return krnWrite(writeFile, data, 8) == 8; }},
      {"open", FK_OPEN, fkFailOpenAt,
       [&] {
         const int32_t file = openRead();
         if (file >= 0) krnClose(file);
         return file >= 0;
       }},
      // The three makers count together: cycle through them.
      {"palette", FK_FUNCTION_COUNT, fkFailPaletteAt,
       [&] {
         const uint8_t table[4] = {};
         KrnPalette p = paletteMaker % 3 == 0   ? krnFixedPalette(8)
                        : paletteMaker % 3 == 1 ? krnGreyPalette(8)
                                                : krnPaletteFromTable(table, 1);
         ++paletteMaker;
         krnPaletteFree(p);
         return p != nullptr;
       }},
  };
  for (const Mode& mode : modes) {
    // For palettes these three values reach every maker: call 1 is the fixed one, call 3 the
    // table, call 5 (4 % 3 = 1) the grey one.
    for (uint64_t n : {1u, 3u, 5u}) {
      SCOPED_TRACE(testing::Message() << mode.name << " at " << n);
      // Ends the plan of the round before, so that it cannot strike the opens below.
      fkReset();
      readFile = openRead();
      writeFile = openWrite("out");
      ASSERT_GE(readFile, 0);
      ASSERT_GE(writeFile, 0);
      // Must come before the plan, since a reset also drops plans. The two handles stay usable
      // across it.
      fkReset();  // the two opens above are not part of the numbering
      paletteMaker = 0;
      mode.plan(n);
      // One call more than the largest N, to show that the fault does not repeat. Six reads of 8
      // bytes use 48 of the file's 1000, so the end of the file cannot cause a short read.
      for (uint64_t call = 1; call <= 6; ++call)
        EXPECT_EQ(mode.callIsNormal(), call != n) << "call " << call;
      int injected = 0;
      for (const FkLogEntry& e : logEntries()) {
        if (e.injected == 0) continue;
        ++injected;
        if (mode.logged != FK_FUNCTION_COUNT) {
          EXPECT_EQ(e.function, mode.logged);
        }
      }
      // Exactly one entry is marked: the calls around the faulty one must not carry the mark.
      EXPECT_EQ(injected, 1);
      krnClose(readFile);
      krnClose(writeFile);
    }
  }
}

// A short read reads one byte fewer and moves the position by what it read; a short write
// writes one byte fewer. A count of 1 becomes 0, and a count of 0 cannot be shorter: -1.
TEST_F(FaultKernel, ShortTransfersAreOneByteShort) {
  const Bytes data = readWholeFile(path_);
  const int32_t in = openRead();
  uint8_t buffer[10];
  struct Case {
    uint32_t count;
    int32_t result;
  };
  // Number of the last read made. Each case makes two, a short one and a normal one, so the faults
  // are planned for reads 1, 3 and 5.
  uint64_t call = 0;
  size_t position = 0;
  for (const Case c : {Case{10, 9}, Case{1, 0}, Case{0, -1}}) {
    SCOPED_TRACE(testing::Message() << "count " << c.count);
    fkShortReadAt(++call);
    EXPECT_EQ(krnRead(in, buffer, c.count), c.result);
    if (c.result > 0) {
      EXPECT_TRUE(std::equal(buffer, buffer + c.result, data.begin() + position));
    }
    // A result of 0 or -1 leaves the position alone. After the first case it is 9, and the normal
    // read then fetches byte 9 and moves it to 10.
    position += c.result > 0 ? c.result : 0;
    ASSERT_EQ(krnRead(in, buffer, 1), 1);  // the next byte is the one the short read left
    ++call;
    EXPECT_EQ(buffer[0], data[position]);
    ++position;
  }
  krnClose(in);

  const int32_t out = openWrite("short");
  // The count so far plus one names the next write, whatever was written before.
  fkShortWriteAt(fkCallCount(FK_WRITE) + 1);
  EXPECT_EQ(krnWrite(out, data.data(), 10), 9);
  krnClose(out);
  EXPECT_EQ(readWholeFile(dir_.file("short")), Bytes(data.begin(), data.begin() + 9));
}

TEST_F(FaultKernel, NeverWhenNIsZeroAndPlansEndAtReset) {
  // Dropped by the reset that follows. Were it kept, the second allocation in the loop would be
  // refused.
  fkFailAllocAt(2);
  fkReset();
  fkFailPaletteAt(0);
  for (int i = 0; i < 5; ++i) {
    void* block = krnAlloc(4);
    EXPECT_NE(block, nullptr);
    krnFree(block);
    KrnPalette p = krnGreyPalette(1);
    EXPECT_NE(p, nullptr);
    krnPaletteFree(p);
  }
}

TEST_F(FaultKernel, FailEveryOpenUntilTurnedOff) {
  fkFailEveryOpen(1);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(openRead(), -1);
  EXPECT_EQ(openWrite("never"), -1);
  // The refusal comes before the file is touched: an open for writing would otherwise have created
  // it.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("never")));
  fkFailEveryOpen(0);
  const int32_t file = openRead();
  EXPECT_GE(file, 0);
  krnClose(file);
  // The refused opens gave no handle, so they leave nothing outstanding.
  EXPECT_EQ(fkOutstandingFiles(), 0);
}

TEST_F(FaultKernel, TracksOutstandingBlocksAndPeak) {
  void* a = krnAlloc(10);
  void* b = krnAlloc(20);
  void* c = krnAlloc(30);
  EXPECT_EQ(fkOutstandingBlocks(), 3);
  EXPECT_EQ(fkOutstandingBytes(), 60);
  krnFree(b);
  EXPECT_EQ(fkOutstandingBlocks(), 2);
  EXPECT_EQ(fkOutstandingBytes(), 40);
  EXPECT_EQ(fkErrors(), 0u);
  // Before any new krnAlloc, which might be given b's address again.
  krnFree(b);  // double free: flagged, not passed on
  EXPECT_EQ(fkErrors(), static_cast<uint32_t>(FK_ERROR_UNKNOWN_FREE));
  int notABlock = 0;
  krnFree(&notABlock);
  krnFree(nullptr);
  // Error flags add up until a reset. A null free has a flag of its own, apart from that for an
  // address the kernel does not know.
  EXPECT_EQ(fkErrors(), static_cast<uint32_t>(FK_ERROR_UNKNOWN_FREE | FK_ERROR_NULL_FREE));
  EXPECT_EQ(fkOutstandingBlocks(), 2);

  void* d = krnAlloc(5);
  EXPECT_EQ(fkOutstandingBytes(), 45);
  // The peak is the highest total so far, 10 + 20 + 30 = 60. The 45 bytes now outstanding do not
  // lower it, and neither does releasing everything.
  EXPECT_EQ(fkPeakBytes(), 60);
  for (void* block : {a, c, d}) krnFree(block);
  EXPECT_EQ(fkOutstandingBlocks(), 0);
  EXPECT_EQ(fkOutstandingBytes(), 0);
  EXPECT_EQ(fkPeakBytes(), 60);
}

TEST_F(FaultKernel, TracksOutstandingFilesAndPalettes) {
  const int32_t first = openRead();
  const int32_t second = openRead();
  EXPECT_EQ(fkOutstandingFiles(), 2);
  krnClose(first);
  EXPECT_EQ(fkOutstandingFiles(), 1);
  EXPECT_EQ(fkErrors(), 0u);
  uint8_t byte;
  // Using a closed handle and closing it again are told apart: the read raises one flag, the
  // second close adds another.
  krnRead(first, &byte, 1);
  EXPECT_EQ(fkErrors(), static_cast<uint32_t>(FK_ERROR_UNKNOWN_FILE));
  krnClose(first);
  EXPECT_EQ(fkErrors(), static_cast<uint32_t>(FK_ERROR_UNKNOWN_FILE | FK_ERROR_UNKNOWN_CLOSE));
  krnClose(second);
  EXPECT_EQ(fkOutstandingFiles(), 0);

  // Clears the file errors above, so that the palette flag can be checked alone.
  fkReset();
  KrnPalette fixed = krnFixedPalette(4);
  KrnPalette grey = krnGreyPalette(8);
  // An empty table without data is a valid palette and counts as outstanding, unlike the 300
  // entries refused next.
  KrnPalette table = krnPaletteFromTable(nullptr, 0);
  EXPECT_EQ(krnPaletteFromTable(nullptr, 300), nullptr);  // a refused palette is not counted
  EXPECT_EQ(fkOutstandingPalettes(), 3);
  EXPECT_EQ(krnPaletteCount(fixed), 16);
  krnPaletteFree(grey);
  EXPECT_EQ(fkOutstandingPalettes(), 2);
  EXPECT_EQ(krnPaletteCount(grey), -1);  // freed: flagged, never read
  krnPaletteFree(grey);
  EXPECT_EQ(fkErrors(), static_cast<uint32_t>(FK_ERROR_UNKNOWN_PALETTE));
  krnPaletteFree(fixed);
  krnPaletteFree(table);
  EXPECT_EQ(fkOutstandingPalettes(), 0);
}

// The budget limits what is outstanding at one time, not the sum of all requests. With 60 held, 50
// more would make 110 and is refused, while 40 makes exactly 100 and passes.
TEST_F(FaultKernel, MemoryBudgetRefusesWhatWouldExceedIt) {
  fkSetMemoryBudget(100);
  void* a = krnAlloc(60);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(krnAlloc(50), nullptr);
  void* b = krnAlloc(40);  // exactly at the budget
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(krnAlloc(1), nullptr);
  krnFree(a);
  // Freeing a left 40 outstanding, so 60 fits again and brings the total back to 100.
  void* c = krnAlloc(60);
  EXPECT_NE(c, nullptr);
  EXPECT_EQ(fkPeakBytes(), 100);
  // A negative budget lifts the limit.
  fkSetMemoryBudget(-1);
  void* d = krnAlloc(1000);
  EXPECT_NE(d, nullptr);
  for (void* block : {b, c, d}) krnFree(block);
  EXPECT_EQ(fkOutstandingBytes(), 0);
}

// What was outstanding at a reset is no longer counted, but may still be released normally.
TEST_F(FaultKernel, ResetForgetsButKeepsOldObjectsReleasable) {
  void* block = krnAlloc(10);
  const int32_t file = openRead();
  KrnPalette palette = krnGreyPalette(1);
  // Gives the reset a finished pair to forget as well, besides the objects still held.
  krnFree(krnAlloc(1));
  fkReset();
  EXPECT_EQ(fkOutstandingBlocks(), 0);
  EXPECT_EQ(fkOutstandingFiles(), 0);
  EXPECT_EQ(fkOutstandingPalettes(), 0);
  EXPECT_EQ(fkPeakBytes(), 0);
  EXPECT_EQ(fkLogCount(), 0u);
  for (int32_t f = 0; f < FK_FUNCTION_COUNT; ++f) EXPECT_EQ(fkCallCount(f), 0u);
  // These were made before the reset. Releasing them must neither raise an error flag nor push the
  // outstanding counts, already 0, below zero.
  krnFree(block);
  EXPECT_EQ(krnClose(file), 0);
  EXPECT_EQ(krnPaletteCount(palette), 2);
  krnPaletteFree(palette);
  EXPECT_EQ(fkErrors(), 0u);
  EXPECT_EQ(fkOutstandingBlocks(), 0);
  EXPECT_EQ(fkOutstandingBytes(), 0);
  EXPECT_EQ(fkOutstandingFiles(), 0);
  EXPECT_EQ(fkOutstandingPalettes(), 0);
}

TEST_F(FaultKernel, LogRecordsCallsInOrderWithMarks) {
  const int32_t file = openRead();
  krnSeek(file, 100, 0);
  uint8_t buffer[8];
  krnRead(file, buffer, 8);
  fkLogMark(42);
  void* block = krnAlloc(24);
  krnFree(block);
  fkFailPaletteAt(1);
  krnGreyPalette(4);
  krnClose(file);

  struct Expected {
    int32_t function, file;
    int64_t argument, result;
    int32_t injected;
  };
  // What argument and result hold depends on the function: an open logs its flags and handle, a
  // seek its new position, an allocation its size and 1 for success instead of an address, and a
  // free the size of the block released. Entries that concern no file have -1 there.
  const Expected expected[] = {
      {FK_OPEN, file, KRN_OPEN_READ_FLAGS, file, 0},
      {FK_SEEK, file, 100, 100, 0},
      {FK_READ, file, 8, 8, 0},
      {FK_MARK, -1, 42, 0, 0},
      {FK_ALLOC, -1, 24, 1, 0},
      {FK_FREE, -1, 24, 0, 0},
      {FK_GREY_PALETTE, -1, 4, 0, 1},
      {FK_CLOSE, file, 0, 0, 0},
  };
  const std::vector<FkLogEntry> log = logEntries();
  // Stops the test on a mismatch, as the loop below indexes both lists by the log's length.
  ASSERT_EQ(log.size(), std::size(expected));
  for (size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "entry " << i << " " << fkFunctionName(log[i].function));
    EXPECT_EQ(log[i].function, expected[i].function);
    EXPECT_EQ(log[i].file, expected[i].file);
    EXPECT_EQ(log[i].argument, expected[i].argument);
    EXPECT_EQ(log[i].result, expected[i].result);
    EXPECT_EQ(log[i].injected, expected[i].injected);
  }
  FkLogEntry entry;
  // One past the last entry, then a null destination: both give 0.
  EXPECT_EQ(fkLogEntry(static_cast<uint32_t>(log.size()), &entry), 0);
  EXPECT_EQ(fkLogEntry(0, nullptr), 0);
  EXPECT_STREQ(fkFunctionName(FK_PALETTE_FROM_TABLE), "krnPaletteFromTable");
  EXPECT_STREQ(fkFunctionName(FK_FUNCTION_COUNT), "?");
}

TEST_F(FaultKernel, LogIsBounded) {
  // Of the marks 0 to 4, the first three are kept and the last two only counted as dropped.
  fkSetLogCapacity(3);
  for (int i = 0; i < 5; ++i) fkLogMark(i);
  EXPECT_EQ(fkLogCount(), 3u);
  EXPECT_EQ(fkLogDropped(), 2u);
  EXPECT_EQ(logEntries().back().argument, 2);  // the first entries are the ones kept
  EXPECT_EQ(fkCallCount(FK_MARK), 5u);         // counting goes on
  // With capacity 0 logging is off rather than full: the calls below leave no entry and do not add
  // to the dropped count.
  fkSetLogCapacity(0);
  krnFree(krnAlloc(1));
  EXPECT_EQ(fkLogCount(), 0u);
  EXPECT_EQ(fkLogDropped(), 2u);
}

// Concurrent callers keep the bookkeeping exact.
TEST_F(FaultKernel, ThreadsKeepCountsExact) {
  constexpr int kThreads = 8, kRounds = 500;
  std::vector<std::thread> threads;
  // The threads only count their failures, and the check is made once after they have all been
  // joined.
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        void* block = krnAlloc(16);
        const int32_t file = openRead();
        uint8_t byte;
        if (block == nullptr || file < 0 || krnRead(file, &byte, 1) != 1) ++failures;
        krnClose(file);
        krnFree(block);
        krnPaletteFree(krnFixedPalette(1));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // 8 threads of 500 rounds make 4000 calls. A lost update in the kernel's counters would show
  // here as a smaller number.
  EXPECT_EQ(fkCallCount(FK_ALLOC), static_cast<uint64_t>(kThreads * kRounds));
  EXPECT_EQ(fkCallCount(FK_OPEN), static_cast<uint64_t>(kThreads * kRounds));
  EXPECT_EQ(fkOutstandingBlocks(), 0);
  EXPECT_EQ(fkOutstandingFiles(), 0);
  EXPECT_EQ(fkOutstandingPalettes(), 0);
  EXPECT_EQ(fkErrors(), 0u);
}

}  // namespace
