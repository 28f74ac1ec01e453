// The reference kernel's file functions, on real temporary files.
#include "temp_files.h"
#include "xwdfilter/kernel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

using namespace kerneltest;  // Bytes, TempDir and the whole-file helpers

// Reading goes with read permission and writing with write permission. The tests below expect
// krnOpen to take these two pairs and to refuse the other mixtures they try.
constexpr int32_t kReadFlags = KRN_OPEN_READ_FLAGS;
constexpr int32_t kReadPermission = KRN_OPEN_READ_PERMISSION;
constexpr int32_t kWriteFlags = KRN_OPEN_WRITE_FLAGS;
constexpr int32_t kWritePermission = KRN_OPEN_WRITE_PERMISSION;

// Reads `count` bytes at the handle's position, returning what came (shorter at end of file).
Bytes readBytes(int32_t file, uint32_t count) {
  // The buffer gets the full requested size and is then cut to the count krnRead reported. End of
  // file and a failed read both come back as an empty result, so tests that must tell 0 from a
  // negative value call krnRead themselves.
  Bytes bytes(count);
  const int32_t n = krnRead(file, bytes.data(), count);
  bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return bytes;
}

class RefFiles : public ::testing::Test {
 protected:
  // gtest builds a new fixture object for each test, so each test works with its own TempDir.
  TempDir dir_;
};

TEST_F(RefFiles, OpenAcceptsExactlyTheTwoCombinations) {
  const Bytes original = {1, 2, 3, 4, 5};
  struct Case {
    int32_t flags, permission;
    bool fileExists;
    bool opens;
    long sizeAfter;  // -1: the file does not exist afterwards
  };
  const Case cases[] = {
      {kReadFlags, kReadPermission, true, true, 5},
      {kReadFlags, kReadPermission, false, false, -1},
      {kWriteFlags, kWritePermission, false, true, 0},  // created
      {kWriteFlags, kWritePermission, true, true, 0},   // truncated
      // Everything else fails and leaves the file system alone.
      {kReadFlags, kWritePermission, true, false, 5},
      {kWriteFlags, kReadPermission, true, false, 5},
      {kWriteFlags, kReadPermission, false, false, -1},
      {kWriteFlags, kReadPermission | kWritePermission, false, false, -1},
      {0, 0, true, false, 5},
      {kReadFlags, 0, true, false, 5},
      {kReadFlags | 0x0001, kReadPermission, true, false, 5},
      {0x8102, kWritePermission, false, false, -1},  // create without truncate
      {0x8202, kWritePermission, true, false, 5},    // truncate without create
      {0x0302, kWritePermission, false, false, -1},  // text mode
      {-1, -1, true, false, 5},
  };
  // Each case gets a file name of its own, so a file left by one case cannot turn up in a later
  // case that needs the path to be missing.
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << index << ": flags 0x" << std::hex << c.flags
                                    << " permission 0x" << c.permission);
    // The trace above has already taken the number when it is incremented here, so the file name
    // and the trace of one case carry the same index.
    const std::string path = dir_.file("open" + std::to_string(index++));
    if (c.fileExists) writeWholeFile(path, original);
    const int32_t file = krnOpen(path.c_str(), c.flags, c.permission);
    // Only the sign is compared, because any non-negative number is a valid handle.
    EXPECT_EQ(file >= 0, c.opens) << "handle " << file;
    if (file >= 0) {
      EXPECT_EQ(krnClose(file), 0);
    }
    // This catches a refused open that still had an effect. For example, write flags with read
    // permission on a missing path must not leave an empty file behind.
    if (c.sizeAfter < 0) {
      EXPECT_FALSE(std::filesystem::exists(path));
    } else {
      EXPECT_EQ(static_cast<long>(std::filesystem::file_size(path)), c.sizeAfter);
    }
  }
  EXPECT_LT(krnOpen(nullptr, kReadFlags, kReadPermission), 0);
  // The parent directories do not exist. Opening for writing creates the file itself but not the
  // directories above it.
  EXPECT_LT(krnOpen(dir_.file("no/such/dir").c_str(), kWriteFlags, kWritePermission), 0);
}

TEST_F(RefFiles, ReadOnlyHandleRefusesWrites) {
  const std::string path = dir_.file("ro");
  writeWholeFile(path, {9, 8, 7});
  const int32_t file = krnOpen(path.c_str(), kReadFlags, kReadPermission);
  ASSERT_GE(file, 0);
  const uint8_t data[3] = {1, 1, 1};
  // The refused write must not move the position either: the read that follows starts at the first
  // byte and gets 9, 8, 7.
  EXPECT_LT(krnWrite(file, data, 3), 0);
  EXPECT_EQ(readBytes(file, 3), (Bytes{9, 8, 7}));
  EXPECT_EQ(krnClose(file), 0);
  EXPECT_EQ(readWholeFile(path), (Bytes{9, 8, 7}));
}

#ifndef _WIN32
TEST_F(RefFiles, CreatedFileHasMode0644LessUmask) {
  // umask() cannot be asked without being set. The first call installs 022 and returns the old
  // mask, and the second puts the old mask back before the file is created.
  const mode_t mask = umask(022);
  umask(mask);
  const std::string path = dir_.file("mode");
  const int32_t file = krnOpen(path.c_str(), kWriteFlags, kWritePermission);
  ASSERT_GE(file, 0);
  EXPECT_EQ(krnClose(file), 0);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The 0777 strips the file type bits from st_mode. With a mask of 022 the expected mode stays
  // 0644; with 077 it becomes 0600.
  EXPECT_EQ(info.st_mode & 0777, 0644u & ~mask);
}
#endif

TEST_F(RefFiles, WriteSeekReadRoundTrip) {
  const std::string path = dir_.file("roundtrip");
  const Bytes data = patternBytes(200000, 1);
  const int32_t file = krnOpen(path.c_str(), kWriteFlags, kWritePermission);
  ASSERT_GE(file, 0);
  // One large write, then small ones: both paths of the kernel.
  ASSERT_EQ(krnWrite(file, data.data(), 150000), 150000);
  // The remaining 50000 bytes go out as exactly 50 writes of 1000, so the last one ends at the end
  // of the data.
  for (size_t at = 150000; at < data.size(); at += 1000)
    ASSERT_EQ(krnWrite(file, data.data() + at, 1000), 1000);
  EXPECT_EQ(krnSeek(file, 0, 0), 0);
  // A handle opened for writing can also read, and here it must see the large write and the small
  // ones before any close.
  EXPECT_EQ(readBytes(file, 200000), data);  // read back through the same handle
  EXPECT_EQ(krnSeek(file, 12345, 0), 12345);
  EXPECT_EQ(readBytes(file, 10), Bytes(data.begin() + 12345, data.begin() + 12355));
  EXPECT_EQ(krnClose(file), 0);
  EXPECT_EQ(readWholeFile(path), data);

  const int32_t again = krnOpen(path.c_str(), kReadFlags, kReadPermission);
  ASSERT_GE(again, 0);
  EXPECT_EQ(readBytes(again, 300000), data);  // short: the file has 200000 bytes
  EXPECT_EQ(krnClose(again), 0);
}

TEST_F(RefFiles, SeekPastEndSucceedsAndNextReadComesUpShort) {
  const std::string path = dir_.file("short");
  const Bytes data = patternBytes(100, 2);
  writeWholeFile(path, data);
  const int32_t file = krnOpen(path.c_str(), kReadFlags, kReadPermission);
  ASSERT_GE(file, 0);
  struct Case {
    uint32_t offset;
    int32_t seekResult;
    int32_t readResult;  // of a 10-byte read
  };
  // The expected read is whatever is left of the 100 bytes: from 95 there are 5, from 100 onwards
  // none.
  const Case cases[] = {
      {95, 95, 5},
      {100, 100, 0},
      {101, 101, 0},
      {1 << 20, 1 << 20, 0},
      {INT32_MAX, INT32_MAX, 0},
      // Positions from 2 GiB on cannot be returned, but the seek still takes place.
      {0x80000000u, -1, 0},
      {0xFFFFFFF0u, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset);
    // Each case starts again from the beginning, because the previous one left the handle at or
    // past the end of the file.
    EXPECT_EQ(krnSeek(file, 0, 0), 0);
    EXPECT_EQ(readBytes(file, 4).size(), 4u);  // something buffered before the seek
    EXPECT_EQ(krnSeek(file, c.offset, 0), c.seekResult);
    uint8_t buffer[10];
    // For the two offsets whose seek returns -1, this read shows that the position did move: from
    // position 4, where the handle stood before, ten bytes would have come back.
    EXPECT_EQ(krnRead(file, buffer, 10), c.readResult);
    // The position stays at the end after a short read. In the first case the read took bytes 95
    // to 99, so nothing is left for this one.
    EXPECT_EQ(krnRead(file, buffer, 10), 0);
  }
  EXPECT_EQ(krnClose(file), 0);
}

TEST_F(RefFiles, SeekAcceptsOnlyOriginZero) {
  const std::string path = dir_.file("origin");
  const Bytes data = patternBytes(64, 3);
  writeWholeFile(path, data);
  const int32_t file = krnOpen(path.c_str(), kReadFlags, kReadPermission);
  ASSERT_GE(file, 0);
  ASSERT_EQ(krnSeek(file, 10, 0), 10);
  // Origins 1 and 2 are SEEK_CUR and SEEK_END in the C library, but the kernel refuses them like
  // any other non-zero origin. The target 20 differs from the current position 10, so a seek that
  // fails and still moves would read from the wrong place.
  for (int32_t origin : {1, 2, -1, 3}) EXPECT_LT(krnSeek(file, 20, origin), 0) << origin;
  EXPECT_EQ(readBytes(file, 1), Bytes{data[10]});  // the failed seeks did not move
  EXPECT_EQ(krnClose(file), 0);
}

TEST_F(RefFiles, WriteBeyondEndFillsGapWithZeros) {
  const std::string path = dir_.file("gap");
  const int32_t file = krnOpen(path.c_str(), kWriteFlags, kWritePermission);
  ASSERT_GE(file, 0);
  const uint8_t a[2] = {0xAA, 0xAB}, b[2] = {0xBB, 0xBC};
  ASSERT_EQ(krnWrite(file, a, 2), 2);
  ASSERT_EQ(krnSeek(file, 6, 0), 6);
  ASSERT_EQ(krnWrite(file, b, 2), 2);
  EXPECT_EQ(krnClose(file), 0);
  // The first write fills offsets 0 and 1 and the second fills 6 and 7. Offsets 2 to 5 were never
  // written and must read as zero, which gives eight bytes in all.
  EXPECT_EQ(readWholeFile(path), (Bytes{0xAA, 0xAB, 0, 0, 0, 0, 0xBB, 0xBC}));
}

// Reading a file in pieces of any size gives the same bytes as reading it at once, with one
// short read at the end and nothing after.
TEST_F(RefFiles, SmallReadsEqualOneBigRead) {
  const std::string path = dir_.file("pieces");
  const Bytes data = patternBytes(300007, 4);
  writeWholeFile(path, data);
  // The sizes lie just below, on and just above 4096 and up to and past 65536, so reads end on
  // both sides of such boundaries. The file's odd length leaves a remainder for most of them:
  // pieces of 8 give 37500 full reads and then 7 bytes.
  for (uint32_t piece : {1u, 7u, 8u, 100u, 4095u, 4096u, 4097u, 65535u, 65536u, 70001u}) {
    SCOPED_TRACE(testing::Message() << "piece " << piece);
    const int32_t file = krnOpen(path.c_str(), kReadFlags, kReadPermission);
    ASSERT_GE(file, 0);
    Bytes got;
    Bytes buffer(piece);
    int32_t n;
    // The loop ends at the first read that is not full. That can be a short read, 0 or a failure,
    // so n is checked below before it is used as a length. With pieces of 1 every byte is a full
    // read and the last n is 0.
    while ((n = krnRead(file, buffer.data(), piece)) == static_cast<int32_t>(piece))
      got.insert(got.end(), buffer.begin(), buffer.end());
    ASSERT_GE(n, 0);
    got.insert(got.end(), buffer.begin(), buffer.begin() + n);
    EXPECT_TRUE(got == data);
    EXPECT_EQ(krnRead(file, buffer.data(), piece), 0);
    EXPECT_EQ(krnClose(file), 0);
  }
}

// Plane-separated images read one row of each plane in turn, seeking before every read. The
// reads must give the file's bytes whatever the number of interleaved streams.
TEST_F(RefFiles, InterleavedPlaneRowsReadCorrectly) {
  for (uint32_t planes : {1u, 8u, 32u, 40u}) {
    for (uint32_t rowBytes : {8u, 100u, 3000u}) {
      SCOPED_TRACE(testing::Message() << planes << " planes of " << rowBytes << "-byte rows");
      const uint32_t rows = 64, header = 100;
      const std::string path = dir_.file("planes");
      const Bytes data = patternBytes(header + planes * rows * rowBytes, planes + rowBytes);
      writeWholeFile(path, data);
      const int32_t file = krnOpen(path.c_str(), kReadFlags, kReadPermission);
      ASSERT_GE(file, 0);
      Bytes row(rowBytes);
      for (uint32_t e = 0; e < rows; ++e) {
        for (uint32_t j = 0; j < planes; ++j) {
          // Each plane's rows lie together, so row e of plane j comes after j whole planes. With
          // rows of 100 bytes, row 5 of plane 2 is at 100 + (2 * 64 + 5) * 100 = 13400. Successive
          // reads are then 6400 bytes apart.
          const uint32_t at = header + (j * rows + e) * rowBytes;
          // The result needs no check here: the largest file is about 7.7 million bytes, far below
          // the 2 GiB limit on returned positions, and a seek that went wrong would show in the
          // comparison below.
          krnSeek(file, at, 0);
          ASSERT_EQ(krnRead(file, row.data(), rowBytes), static_cast<int32_t>(rowBytes));
          ASSERT_TRUE(std::equal(row.begin(), row.end(), data.begin() + at))
              << "plane " << j << " row " << e;
        }
      }
      EXPECT_EQ(krnClose(file), 0);
    }
  }
}

// Random seeks, reads and writes on one read-write handle agree with a model of the file:
// the read cache never serves bytes that a write replaced.
TEST_F(RefFiles, MixedOperationsMatchModel) {
  const std::string path = dir_.file("model");
  Bytes model = patternBytes(50000, 5);
  writeWholeFile(path, model);
  const int32_t file = krnOpen(path.c_str(), kWriteFlags, kWritePermission);  // truncates
  ASSERT_GE(file, 0);
  // The file had 50000 bytes before the open, so if it had not been truncated, old bytes would
  // show up against the empty model.
  model.clear();
  // The fixed seed gives the same sequence on every run, so a step number in a failure message
  // leads to the same operation again.
  std::mt19937 random(6);
  size_t position = 0;
  // About seven calls in eight give fewer than 64 bytes and the rest anything below `big`. Both
  // can give 0.
  auto size = [&](uint32_t big) {  // mostly small transfers, some beyond the cache's spans
    return random() % 8 == 0 ? random() % big : random() % 64;
  };
  for (int step = 0; step < 4000; ++step) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    // Of the four values, 0 seeks, 1 writes, and both 2 and 3 read, so about half of the steps are
    // reads.
    switch (random() % 4) {
      case 0: {
        // The target can lie up to 199 bytes past the end, so later reads find nothing there and
        // later writes have to leave a gap.
        position = random() % (model.size() + 200);
        ASSERT_EQ(krnSeek(file, static_cast<uint32_t>(position), 0),
                  static_cast<int32_t>(position));
        break;
      }
      case 1: {
        const Bytes data = patternBytes(size(100000), static_cast<uint32_t>(step));
        ASSERT_EQ(krnWrite(file, data.data(), static_cast<uint32_t>(data.size())),
                  static_cast<int32_t>(data.size()));
        // resize() fills new bytes with zeros, which models the gap. If the file has 100 bytes and
        // 10 are written at 150, the model grows to 160 and bytes 100 to 149 are zero.
        if (model.size() < position + data.size()) model.resize(position + data.size());
        std::copy(data.begin(), data.end(), model.begin() + position);
        position += data.size();
        break;
      }
      default: {
        const uint32_t count = static_cast<uint32_t>(size(150000));
        // The position can lie past the end, where the unsigned subtraction would wrap to a huge
        // number.
        const size_t available = position < model.size() ? model.size() - position : 0;
        const size_t expected = std::min<size_t>(count, available);
        const Bytes got = readBytes(file, count);
        ASSERT_EQ(got.size(), expected);
        ASSERT_TRUE(std::equal(got.begin(), got.end(), model.begin() + position));
        position += expected;
        break;
      }
    }
  }
  EXPECT_EQ(krnClose(file), 0);
  EXPECT_TRUE(readWholeFile(path) == model);
}

TEST_F(RefFiles, ZeroCountsAndNullBuffers) {
  const std::string path = dir_.file("zero");
  const int32_t file = krnOpen(path.c_str(), kWriteFlags, kWritePermission);
  ASSERT_GE(file, 0);
  uint8_t byte = 1;
  EXPECT_EQ(krnWrite(file, &byte, 0), 0);
  EXPECT_EQ(krnRead(file, &byte, 0), 0);
  EXPECT_EQ(krnWrite(file, nullptr, 0), 0);
  EXPECT_EQ(krnRead(file, nullptr, 0), 0);
  // A null buffer is refused only when bytes are to be moved; with a count of 0, as above, it is
  // accepted.
  EXPECT_LT(krnWrite(file, nullptr, 4), 0);
  EXPECT_LT(krnRead(file, nullptr, 4), 0);
  EXPECT_EQ(krnClose(file), 0);
  // Neither the zero-byte writes nor the refused four-byte write may have added anything to the
  // file.
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST_F(RefFiles, BadHandlesFailWithoutHarm) {
  const std::string path = dir_.file("bad");
  writeWholeFile(path, {1, 2, 3});
  const int32_t closed = krnOpen(path.c_str(), kReadFlags, kReadPermission);
  ASSERT_GE(closed, 0);
  ASSERT_EQ(krnClose(closed), 0);
  uint8_t buffer[4] = {};
  // The closed handle is the subtle one: its number was valid a moment ago and stays free, because
  // nothing is opened in between. The others are negative or far above the numbers the kernel
  // gives out.
  for (int32_t handle : {closed, -1, -1000, 4096, 1 << 20, INT32_MAX, INT32_MIN}) {
    SCOPED_TRACE(testing::Message() << "handle " << handle);
    EXPECT_LT(krnSeek(handle, 0, 0), 0);
    EXPECT_LT(krnRead(handle, buffer, 4), 0);
    EXPECT_LT(krnWrite(handle, buffer, 4), 0);
    EXPECT_LT(krnClose(handle), 0);
  }
  EXPECT_EQ(readWholeFile(path), (Bytes{1, 2, 3}));
}

// Handles are small non-negative numbers; a closed handle's number is given out again.
TEST_F(RefFiles, HandlesAreSmallAndReused) {
  const std::string path = dir_.file("handles");
  writeWholeFile(path, {1});
  // All three handles are open on the same file at once, so their numbers have to differ.
  int32_t handles[3];
  for (int32_t& h : handles) {
    h = krnOpen(path.c_str(), kReadFlags, kReadPermission);
    ASSERT_GE(h, 0);
    ASSERT_LT(h, 64);
  }
  EXPECT_NE(handles[0], handles[1]);
  EXPECT_NE(handles[1], handles[2]);
  EXPECT_NE(handles[0], handles[2]);
  ASSERT_EQ(krnClose(handles[1]), 0);
  const int32_t reopened = krnOpen(path.c_str(), kReadFlags, kReadPermission);
  // The middle handle was closed while its neighbours stayed open. With numbers 0, 1 and 2,
  // closing 1 makes the next open return 1 and not 3.
  EXPECT_EQ(reopened, handles[1]);
  for (int32_t h : {handles[0], reopened, handles[2]}) EXPECT_EQ(krnClose(h), 0);
}

}  // namespace
