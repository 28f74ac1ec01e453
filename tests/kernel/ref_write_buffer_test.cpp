// Buffered writes of the reference kernel (krnWriteBufferBegin/End): the file gets exactly the
// bytes of the writes, in the places a file written straight through would have them, and no
// failure is lost, whether it shows at a krnWrite, at krnClose or only at krnWriteBufferEnd.
#include "temp_files.h"
#include "xwdfilter/kernel.h"
#include "xwdfilter/kernel_extras.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace {

using kerneltest::Bytes;
using kerneltest::patternBytes;
using kerneltest::readWholeFile;
using kerneltest::TempDir;

constexpr size_t kBuffer = 256 * 1024;  // the kernel's write buffer

int32_t openForWriting(const std::string& path) {
  return krnOpen(path.c_str(), KRN_OPEN_WRITE_FLAGS, KRN_OPEN_WRITE_PERMISSION);
}

// Ends buffering if a test left it on, so that one failure does not spread to the next test.
class WriteBuffer : public ::testing::Test {
 protected:
  ~WriteBuffer() override { (void)krnWriteBufferEnd(); }
  TempDir dir_;
};

// One write: at `offset` (a seek first) or, for -1, where the last one ended.
struct Step {
  int64_t offset;
  size_t size;
};

// Every width class against the buffer: 1 byte, below it, exactly it, one past, several
// times it, runs that fill it partly and then overflow it, and seeks back and past the end.
TEST_F(WriteBuffer, BytesLandWhereWritesPutThem) {
  const size_t B = kBuffer;
  const std::vector<std::vector<Step>> cases = {
      {{-1, 1}},
      {{-1, B - 1}},
      {{-1, B}},
      {{-1, B + 1}},
      {{-1, 3 * B + 5}},
      {{-1, 100}, {-1, B - 100}, {-1, 1}},
      {{-1, 16384}, {-1, 16384}, {-1, B}, {-1, 7}, {-1, 2 * B}, {-1, 3}},
      {{-1, 1000}, {0, 10}, {-1, 5}, {2000, 50}, {-1, 1}},           // rewrites, a hole
      {{-1, B - 1}, {B / 2, 2}, {-1, B + 9}, {0, 1}, {-1, 1}},
  };
  uint32_t seed = 1;
  for (size_t c = 0; c < cases.size(); ++c) {
    // What the file must hold, written by hand: bytes at their offsets, zeros in holes.
    Bytes expected;
    const std::string path = dir_.file("case" + std::to_string(c));
    ASSERT_EQ(krnWriteBufferBegin(), 0);
    const int32_t file = openForWriting(path);
    ASSERT_GE(file, 0);
    size_t position = 0;
    for (const Step& step : cases[c]) {
      if (step.offset >= 0) {
        position = size_t(step.offset);
        ASSERT_EQ(krnSeek(file, uint32_t(step.offset), 0), step.offset);
      }
      const Bytes data = patternBytes(step.size, seed++);
      ASSERT_EQ(krnWrite(file, data.data(), uint32_t(data.size())), int32_t(data.size()))
          << "case " << c;
      if (expected.size() < position + data.size()) expected.resize(position + data.size(), 0);
      std::copy(data.begin(), data.end(), expected.begin() + long(position));
      position += data.size();
    }
    EXPECT_EQ(krnClose(file), 0);
    EXPECT_EQ(krnWriteBufferEnd(), 0);
    EXPECT_EQ(readWholeFile(path), expected) << "case " << c;
  }
}

// A file opened for writing is read back through the same handle: the buffered bytes are
// there, and the length counts them.
TEST_F(WriteBuffer, ReadsAndLengthSeePendingBytes) {
  const std::string path = dir_.file("readback");
  ASSERT_EQ(krnWriteBufferBegin(), 0);
  const int32_t file = openForWriting(path);
  ASSERT_GE(file, 0);
  const Bytes data = patternBytes(5000, 7);
  ASSERT_EQ(krnWrite(file, data.data(), 5000), 5000);
  EXPECT_EQ(krnFileLength(file), 5000);
  Bytes back(100);
  ASSERT_EQ(krnSeek(file, 4000, 0), 4000);
  ASSERT_EQ(krnRead(file, back.data(), 100), 100);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin() + 4000));
  EXPECT_EQ(krnClose(file), 0);
  EXPECT_EQ(krnWriteBufferEnd(), 0);
}

#ifndef _WIN32
// /dev/full takes no byte: straight through, the write that fails says so; buffered, the
// failure shows at the write that needs the buffer's room or at close, sticks to the file,
// and krnWriteBufferEnd reports it in either case.
TEST_F(WriteBuffer, FailuresShowAtWriteCloseOrEnd) {
  const Bytes small = patternBytes(100, 3);
  const Bytes large = patternBytes(kBuffer, 4);
  {
    const int32_t file = openForWriting("/dev/full");
    ASSERT_GE(file, 0);
    EXPECT_EQ(krnWrite(file, small.data(), 100), -1);  // unbuffered: at the call
    EXPECT_EQ(krnClose(file), 0);
  }
  {
    ASSERT_EQ(krnWriteBufferBegin(), 0);
    const int32_t file = openForWriting("/dev/full");
    ASSERT_GE(file, 0);
    EXPECT_EQ(krnWrite(file, small.data(), 100), 100);  // kept
    EXPECT_EQ(krnClose(file), -1);                      // lost at close
    EXPECT_EQ(krnWriteBufferEnd(), -1);
  }
  {
    ASSERT_EQ(krnWriteBufferBegin(), 0);
    const int32_t file = openForWriting("/dev/full");
    ASSERT_GE(file, 0);
    EXPECT_EQ(krnWrite(file, small.data(), 100), 100);
    EXPECT_EQ(krnWrite(file, large.data(), uint32_t(large.size())), -1);  // needs the room
    EXPECT_EQ(krnWrite(file, small.data(), 100), -1);                      // failed from then on
    EXPECT_EQ(krnClose(file), -1);
    EXPECT_EQ(krnWriteBufferEnd(), -1);
  }
  {
    // The module does not examine krnClose: its result is ignored here too, and End still
    // tells.
    ASSERT_EQ(krnWriteBufferBegin(), 0);
    const int32_t file = openForWriting("/dev/full");
    ASSERT_GE(file, 0);
    EXPECT_EQ(krnWrite(file, small.data(), 100), 100);
    (void)krnClose(file);
    EXPECT_EQ(krnWriteBufferEnd(), -1);
  }
}

// Buffering belongs to the thread that began it: a file another thread opens meanwhile writes
// straight through, and its failure is not the first thread's.
TEST_F(WriteBuffer, OnlyTheThreadThatBeganIt) {
  ASSERT_EQ(krnWriteBufferBegin(), 0);
  const Bytes small = patternBytes(100, 5);
  int32_t otherResult = 0;
  std::thread other([&] {
    const int32_t file = openForWriting("/dev/full");
    otherResult = file < 0 ? -2 : krnWrite(file, small.data(), 100);
    if (file >= 0) krnClose(file);
  });
  other.join();
  EXPECT_EQ(otherResult, -1);
  const std::string path = dir_.file("mine");
  const int32_t file = openForWriting(path);
  ASSERT_GE(file, 0);
  EXPECT_EQ(krnWrite(file, small.data(), 100), 100);
  EXPECT_EQ(krnClose(file), 0);
  EXPECT_EQ(krnWriteBufferEnd(), 0);
  EXPECT_EQ(readWholeFile(path), small);
}
#endif

TEST_F(WriteBuffer, BeginAndEndPairs) {
  EXPECT_EQ(krnWriteBufferEnd(), -1);  // none begun
  ASSERT_EQ(krnWriteBufferBegin(), 0);
  EXPECT_EQ(krnWriteBufferBegin(), -1);  // already on
  const std::string path = dir_.file("open");
  const int32_t file = openForWriting(path);
  ASSERT_GE(file, 0);
  const Bytes data = patternBytes(10, 6);
  ASSERT_EQ(krnWrite(file, data.data(), 10), 10);
  EXPECT_EQ(krnWriteBufferEnd(), -1);  // a file still open: its bytes are not out yet
  EXPECT_EQ(krnClose(file), 0);        // they go now
  EXPECT_EQ(readWholeFile(path), data);
  ASSERT_EQ(krnWriteBufferBegin(), 0);  // a fresh start
  EXPECT_EQ(krnWriteBufferEnd(), 0);
  // Files opened for reading are never buffered and do not count.
  ASSERT_EQ(krnWriteBufferBegin(), 0);
  const int32_t reader = krnOpen(path.c_str(), KRN_OPEN_READ_FLAGS, KRN_OPEN_READ_PERMISSION);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(krnWriteBufferEnd(), 0);
  EXPECT_EQ(krnClose(reader), 0);
}

}  // namespace
