// Memory files of the reference kernel: the file calls on a registered block behave as on a
// disk file with the same bytes, including through the filter module itself.
#include "module.h"
#include "temp_files.h"
#include "xwdfilter/kernel.h"
#include "xwdfilter/kernel_extras.h"
#include "xwdfilter/xwdfilter.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <climits>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kerneltest;  // Bytes, TempDir and the whole-file helpers

// Disk paths and memory file names go through the same call, which lets the tests below swap one
// for the other. A failed open comes back as the negative result of krnOpen.
int32_t openRead(const std::string& name) {
  return krnOpen(name.c_str(), KRN_OPEN_READ_FLAGS, KRN_OPEN_READ_PERMISSION);
}

std::string memName(const std::string& suffix) { return KRN_MEMFILE_PREFIX + suffix; }

// Registers bytes for the life of the object; the bytes are the object's own.
class Registered {
 public:
  // Name and bytes are moved into the members first, so the pointer that is registered belongs to
  // this object and stays valid until its destructor has run.
  Registered(std::string name, Bytes bytes) : name_(std::move(name)), bytes_(std::move(bytes)) {
    status_ = krnMemFileRegister(name_.c_str(), bytes_.data(), bytes_.size());
  }
  ~Registered() {
    // If registering failed, the name may belong to someone else's block, and this object must not
    // take it away.
    if (status_ == KRN_MEMFILE_OK) krnMemFileUnregister(name_.c_str());
  }
  // A copy would hold its bytes at another address while both destructors unregistered the same
  // name. Deleting the copy operations also leaves the class without moves.
  Registered(const Registered&) = delete;
  Registered& operator=(const Registered&) = delete;
  int32_t status() const { return status_; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  Bytes bytes_;
  int32_t status_;
};

// What one sequence of calls gives: every result and every byte read.
std::vector<int64_t> replay(int32_t file) {
  // Results and bytes go into one flat list, each read's result before its bytes. A failed read
  // adds only its negative result, so two equal lists mean that every call gave the same answer in
  // the same order.
  std::vector<int64_t> trace;
  // This holds the largest read made below, which asks for 5000 bytes, the length of the files the
  // callers replay.
  uint8_t buffer[5000];
  auto read = [&](uint32_t count) {
    const int32_t n = krnRead(file, buffer, count);
    trace.push_back(n);
    for (int32_t i = 0; i < n; ++i) trace.push_back(buffer[i]);
  };
  read(10);
  read(4000);
  trace.push_back(krnSeek(file, 3, 0));
  read(7);
  // In a file of 5000 bytes only 10 are left from here, so the read of 100 comes up short and the
  // read of 1 after it gets nothing.
  trace.push_back(krnSeek(file, 4990, 0));  // straddles the end
  read(100);
  read(1);
  trace.push_back(krnSeek(file, 100000, 0));  // past the end: taken, reads come up short
  read(1);
  trace.push_back(krnSeek(file, 0x80000000u, 0));  // not tellable in the result
  read(1);
  trace.push_back(krnSeek(file, 1, 1));  // origins other than 0 fail
  trace.push_back(krnSeek(file, 0, 0));
  read(0);
  read(5000);
  // The buffer still holds the bytes of the last read. If the write is refused as it should be,
  // the list ends with a failure.
  trace.push_back(krnWrite(file, buffer, 1));  // opened for reading
  return trace;
}

TEST(RefMemoryFiles, CallsGiveWhatTheSameDiskFileGives) {
  TempDir dir;
  const Bytes data = patternBytes(5000, 17);
  writeWholeFile(dir.file("disk"), data);
  Registered mem(memName("calls"), data);
  ASSERT_EQ(mem.status(), KRN_MEMFILE_OK);
  const int32_t disk = openRead(dir.file("disk"));
  const int32_t memory = openRead(mem.name());
  ASSERT_GE(disk, 0);
  ASSERT_GE(memory, 0);
  // The disk file is the reference: no expected numbers are written down here, only that both
  // kinds of file give the same list.
  EXPECT_EQ(replay(memory), replay(disk));
  EXPECT_EQ(krnFileLength(memory), 5000);
  EXPECT_EQ(krnFileLength(disk), 5000);
  EXPECT_EQ(krnClose(memory), 0);
  EXPECT_EQ(krnClose(disk), 0);
  EXPECT_EQ(krnFileLength(memory), -1);  // closed
  // On an open handle a zero-byte read into a null buffer returns 0, so the -1 can only come from
  // the handle being closed.
  EXPECT_EQ(krnRead(memory, nullptr, 0), -1);
}

TEST(RefMemoryFiles, RegisteringAndUnregistering) {
  const Bytes data = {1, 2, 3};
  const std::string name = memName("life");
  struct Case {
    const char* what;
    const char* name;
    const void* data;
    uint64_t size;
    int32_t result;
  };
  // The prefix has to stand at the very start of the name, so finding it further in does not
  // count. Null data is refused here because the size is 3; with size 0 it is accepted further
  // down.
  const Case bad[] = {
      {"null name", nullptr, data.data(), 3, KRN_MEMFILE_BAD_ARGUMENT},
      {"no prefix", "/tmp/krnmem:x", data.data(), 3, KRN_MEMFILE_BAD_ARGUMENT},
      {"prefix without its first byte", "krnmem:x", data.data(), 3, KRN_MEMFILE_BAD_ARGUMENT},
      {"null data with bytes", name.c_str(), nullptr, 3, KRN_MEMFILE_BAD_ARGUMENT},
  };
  for (const Case& c : bad) EXPECT_EQ(krnMemFileRegister(c.name, c.data, c.size), c.result) << c.what;

  // The last refused case used this very name, so this also shows that a refused registration
  // leaves nothing behind.
  EXPECT_EQ(krnMemFileUnregister(name.c_str()), KRN_MEMFILE_NOT_FOUND);
  EXPECT_EQ(openRead(name), -1);  // a name in the space that nobody registered
  ASSERT_EQ(krnMemFileRegister(name.c_str(), data.data(), data.size()), KRN_MEMFILE_OK);
  // A second registration is refused even though it passes the same pointer and size.
  EXPECT_EQ(krnMemFileRegister(name.c_str(), data.data(), data.size()), KRN_MEMFILE_EXISTS);
  EXPECT_EQ(krnOpen(name.c_str(), KRN_OPEN_WRITE_FLAGS, KRN_OPEN_WRITE_PERMISSION), -1);
  // The read permission is required as it is for disk files; the right flags alone do not open the
  // block.
  EXPECT_EQ(krnOpen(name.c_str(), KRN_OPEN_READ_FLAGS, 0), -1);

  const int32_t a = openRead(name), b = openRead(name);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_NE(a, b);
  // Every open handle keeps the block registered. With two of them open, closing one is not
  // enough, and the name can go only after the second close.
  EXPECT_EQ(krnMemFileUnregister(name.c_str()), KRN_MEMFILE_BUSY);
  krnClose(a);
  EXPECT_EQ(krnMemFileUnregister(name.c_str()), KRN_MEMFILE_BUSY);
  uint8_t byte = 0;
  EXPECT_EQ(krnRead(b, &byte, 1), 1);  // still readable while registered
  EXPECT_EQ(byte, 1);
  krnClose(b);
  EXPECT_EQ(krnMemFileUnregister(name.c_str()), KRN_MEMFILE_OK);
  EXPECT_EQ(openRead(name), -1);
  EXPECT_EQ(krnMemFileUnregister(name.c_str()), KRN_MEMFILE_NOT_FOUND);
  // A name outside the memory file space is a bad argument, whereas a well-formed name that nobody
  // registered is reported as not found.
  EXPECT_EQ(krnMemFileUnregister("krnmem:x"), KRN_MEMFILE_BAD_ARGUMENT);

  // An empty block: opens, has length 0, reads nothing.
  ASSERT_EQ(krnMemFileRegister(name.c_str(), nullptr, 0), KRN_MEMFILE_OK);
  const int32_t empty = openRead(name);
  ASSERT_GE(empty, 0);
  EXPECT_EQ(krnFileLength(empty), 0);
  EXPECT_EQ(krnRead(empty, &byte, 1), 0);
  krnClose(empty);
  EXPECT_EQ(krnMemFileUnregister(name.c_str()), KRN_MEMFILE_OK);
}

TEST(RefMemoryFiles, LengthOfInputs) {
  TempDir dir;
  writeWholeFile(dir.file("f"), patternBytes(1234, 1));
  const int32_t file = openRead(dir.file("f"));
  ASSERT_GE(file, 0);
  EXPECT_EQ(krnFileLength(file), 1234);
  krnClose(file);
  EXPECT_EQ(krnFileLength(file), -1);  // no longer open
  EXPECT_EQ(krnFileLength(-1), -1);
  EXPECT_EQ(krnFileLength(INT32_MAX), -1);
#ifndef _WIN32
  // The device opens like any file and still has no length, so -1 from krnFileLength does not
  // prove that a handle is closed.
  const int32_t device = openRead("/dev/null");  // not a regular file: no length
  ASSERT_GE(device, 0);
  EXPECT_EQ(krnFileLength(device), -1);
  krnClose(device);
#endif
}

// ---- names the kernel draws -------------------------------------------------------------------

// Reads the whole file behind a kernel name, in pieces of `piece` bytes.
Bytes readAll(const std::string& name, uint32_t piece = 777) {
  Bytes out;
  const int32_t file = openRead(name);
  // A name that does not open gives the same empty result as an empty file, so callers compare
  // with contents that are not empty.
  if (file < 0) return out;
  Bytes buffer(piece);
  for (;;) {
    const int32_t n = krnRead(file, buffer.data(), piece);
    // A short read does not end the loop; only 0 or a failure does. After a failure the bytes read
    // so far are returned, and the caller's comparison shows what is missing.
    if (n <= 0) break;
    out.insert(out.end(), buffer.begin(), buffer.begin() + n);
  }
  krnClose(file);
  return out;
}

TEST(RefMemoryFiles, KernelDrawnNamesAreFreshAndReachOnlyTheirBlock) {
  const Bytes data = patternBytes(300, 5);
  char first[KRN_MEMFILE_NAME_SIZE], second[KRN_MEMFILE_NAME_SIZE];
  ASSERT_EQ(krnMemFileAdd(data.data(), data.size(), first), KRN_MEMFILE_OK);
  // The same bytes are added twice, and each call must still draw a name of its own.
  ASSERT_EQ(krnMemFileAdd(data.data(), data.size(), second), KRN_MEMFILE_OK);
  for (const std::string& name : {std::string(first), std::string(second)}) {
    // The prefix and 32 hexadecimal digits (128 bits).
    ASSERT_EQ(name.size(), std::string(KRN_MEMFILE_PREFIX).size() + 32) << name;
    EXPECT_EQ(name.rfind(KRN_MEMFILE_PREFIX, 0), 0u);
    // sizeof counts the literal's terminating zero, so one less is the length of the prefix and
    // the search starts at the first digit. Finding nothing means that the rest is all lowercase
    // hexadecimal.
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", sizeof KRN_MEMFILE_PREFIX - 1),
              std::string::npos);
    EXPECT_EQ(readAll(name), data);
  }
  EXPECT_NE(std::string(first), std::string(second));
  // A name one digit off reaches nothing.
  std::string near(first);
  // The changed name stays well formed and always differs from the real one: a last digit of 0
  // becomes 1, and any other digit becomes 0.
  near.back() = near.back() == '0' ? '1' : '0';
  EXPECT_EQ(openRead(near), -1);
  // The refused call must leave the name buffer as it was, because `first` is read again below to
  // unregister its block.
  EXPECT_EQ(krnMemFileAdd(nullptr, 3, first), KRN_MEMFILE_BAD_ARGUMENT);
  EXPECT_EQ(krnMemFileAdd(data.data(), data.size(), nullptr), KRN_MEMFILE_BAD_ARGUMENT);
  EXPECT_EQ(krnMemFileUnregister(second), KRN_MEMFILE_OK);
  EXPECT_EQ(krnMemFileUnregister(near.c_str()), KRN_MEMFILE_NOT_FOUND);
  std::string firstName(first);
  EXPECT_EQ(krnMemFileUnregister(firstName.c_str()), KRN_MEMFILE_OK);
  EXPECT_EQ(openRead(firstName), -1);
}

// An output keeps what the same calls leave in a disk file.
TEST(RefMemoryFiles, OutputsKeepWhatADiskFileWouldHold) {
  TempDir dir;
  const Bytes data = patternBytes(70000, 3);
  // The calls leave 80005 bytes: 70000 of data with offsets 10 to 29 overwritten, zeros from 70000
  // to 79999, and five more bytes. Running the same lambda on both files keeps the two call
  // sequences identical.
  auto writeSome = [&](int32_t file) {
    EXPECT_EQ(krnWrite(file, data.data(), 1000), 1000);
    EXPECT_EQ(krnWrite(file, data.data() + 1000, 69000), 69000);
    EXPECT_EQ(krnSeek(file, 10, 0), 10);  // overwrite inside
    EXPECT_EQ(krnWrite(file, data.data() + 500, 20), 20);
    EXPECT_EQ(krnSeek(file, 80000, 0), 80000);  // past the end: the gap holds zeros
    EXPECT_EQ(krnWrite(file, data.data(), 5), 5);
  };
  const int32_t disk = krnOpen(dir.file("out").c_str(), KRN_OPEN_WRITE_FLAGS, KRN_OPEN_WRITE_PERMISSION);
  ASSERT_GE(disk, 0);
  writeSome(disk);
  krnClose(disk);

  char name[KRN_MEMFILE_NAME_SIZE];
  ASSERT_EQ(krnMemFileAddOutput(name), KRN_MEMFILE_OK);
  EXPECT_EQ(openRead(name), -1);  // outputs are written
  const void* bytes = nullptr;
  // The value starts at 99 so that the 0 checked below must have been stored by the call.
  uint64_t size = 99;
  ASSERT_EQ(krnMemFileOutput(name, &bytes, &size), KRN_MEMFILE_OK);
  EXPECT_EQ(size, 0u);
  int32_t out = krnOpen(name, KRN_OPEN_WRITE_FLAGS, KRN_OPEN_WRITE_PERMISSION);
  ASSERT_GE(out, 0);
  writeSome(out);
  // While a handle is open the contents can still change, so the bytes can be neither fetched nor
  // removed until it is closed.
  EXPECT_EQ(krnMemFileOutput(name, &bytes, &size), KRN_MEMFILE_BUSY);
  EXPECT_EQ(krnMemFileUnregister(name), KRN_MEMFILE_BUSY);
  krnClose(out);
  // Pointer and size are fetched again after the close, because the earlier call described the
  // output while it was still empty.
  ASSERT_EQ(krnMemFileOutput(name, &bytes, &size), KRN_MEMFILE_OK);
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  EXPECT_EQ(Bytes(p, p + size), readWholeFile(dir.file("out")));

  // Opened again, it starts empty, as a disk file opened for writing is truncated.
  out = krnOpen(name, KRN_OPEN_WRITE_FLAGS, KRN_OPEN_WRITE_PERMISSION);
  ASSERT_GE(out, 0);
  EXPECT_EQ(krnWrite(out, data.data(), 3), 3);
  krnClose(out);
  ASSERT_EQ(krnMemFileOutput(name, &bytes, &size), KRN_MEMFILE_OK);
  // Only the three new bytes count; nothing of the earlier 80005 may remain.
  EXPECT_EQ(size, 3u);

  // Inputs have no output bytes.
  char input[KRN_MEMFILE_NAME_SIZE];
  ASSERT_EQ(krnMemFileAdd(data.data(), 10, input), KRN_MEMFILE_OK);
  // The name exists but is of the wrong kind, which is told apart from the unregistered name at
  // the end of the test.
  EXPECT_EQ(krnMemFileOutput(input, &bytes, &size), KRN_MEMFILE_BAD_ARGUMENT);
  EXPECT_EQ(krnOpen(input, KRN_OPEN_WRITE_FLAGS, KRN_OPEN_WRITE_PERMISSION), -1);
  EXPECT_EQ(krnMemFileUnregister(input), KRN_MEMFILE_OK);
  EXPECT_EQ(krnMemFileUnregister(name), KRN_MEMFILE_OK);
  EXPECT_EQ(krnMemFileOutput(name, &bytes, &size), KRN_MEMFILE_NOT_FOUND);
}

#ifndef _WIN32
// A descriptor file reads as the disk file it was opened on, its head as it was copied, and
// keeps doing so when the path is renamed over or the file changes length.
TEST(RefMemoryFiles, DescriptorFilesReadTheOpenedFileBehindTheirHead) {
  TempDir dir;
  const Bytes disk = patternBytes(5000, 23);
  const std::string path = dir.file("opened");
  writeWholeFile(path, disk);
  Bytes head = patternBytes(100, 99);  // what the host copied: differs from the disk's start
  Bytes expected = disk;
  // The expected file is the copied head in bytes 0 to 99 and the disk's own bytes from 100 on.
  // Because the head differs from the disk's start, a read that took those bytes from the disk
  // would be noticed.
  std::copy(head.begin(), head.end(), expected.begin());
  writeWholeFile(dir.file("expected"), expected);

  char name[KRN_MEMFILE_NAME_SIZE];
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(krnMemFileAddDescriptor(fd, head.data(), head.size(), name), KRN_MEMFILE_OK);
  const int32_t mine = openRead(name), same = openRead(dir.file("expected"));
  ASSERT_GE(mine, 0);
  ASSERT_GE(same, 0);
  EXPECT_EQ(replay(mine), replay(same));
  EXPECT_EQ(krnFileLength(mine), 5000);
  krnClose(mine);
  krnClose(same);
  // The sizes lie around the 100-byte head. Pieces of 99 stop just before its end, 100 exactly on
  // it, and the first piece of 101 takes the whole head and one byte from the disk. With 10000 a
  // single read covers everything.
  for (uint32_t piece : {1u, 99u, 100u, 101u, 4096u, 10000u}) EXPECT_EQ(readAll(name, piece), expected) << piece;

  // Another file renamed over the path: the name still reads the opened one.
  writeWholeFile(dir.file("other"), patternBytes(7000, 1));
  // The rename changes only what the path refers to. The open descriptor still refers to the first
  // file, even though no path names it any more.
  ASSERT_EQ(std::rename(dir.file("other").c_str(), path.c_str()), 0);
  EXPECT_EQ(readAll(name), expected);
  EXPECT_EQ(krnMemFileUnregister(name), KRN_MEMFILE_OK);

  // The opened file growing shows nothing new; cut short, its reads come up short.
  writeWholeFile(path, disk);
  const int fd2 = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd2, 0);
  ASSERT_EQ(krnMemFileAddDescriptor(fd2, head.data(), head.size(), name), KRN_MEMFILE_OK);
  {
    // The inner block closes the stream, so the ten bytes are in the file before it is read. The
    // file then has 5010 bytes, but the memory file still ends at the 5000 it had when it was
    // added.
    std::ofstream grow(path, std::ios::binary | std::ios::app);
    grow << "more bytes";
  }
  EXPECT_EQ(readAll(name), expected);
  ASSERT_EQ(::truncate(path.c_str(), 3000), 0);
  // The head still comes from the copy and the rest from the shortened file, so the result is the
  // first 3000 bytes of the expected contents.
  EXPECT_EQ(readAll(name), Bytes(expected.begin(), expected.begin() + 3000));
  EXPECT_EQ(krnOpen(name, KRN_OPEN_WRITE_FLAGS, KRN_OPEN_WRITE_PERMISSION), -1);  // inputs only
  EXPECT_EQ(krnMemFileUnregister(name), KRN_MEMFILE_OK);

  // Refused: a head longer than the file, a descriptor that is no regular file.
  const int fd3 = ::open(path.c_str(), O_RDONLY);
  // The truncation above left the file with 3000 bytes, so a head of 4000 is longer than all of
  // it.
  const Bytes longHead(4000, 1);
  EXPECT_EQ(krnMemFileAddDescriptor(fd3, longHead.data(), longHead.size(), name), KRN_MEMFILE_BAD_ARGUMENT);
  EXPECT_EQ(krnMemFileAddDescriptor(::open("/dev/null", O_RDONLY), nullptr, 0, name), KRN_MEMFILE_BAD_ARGUMENT);
  EXPECT_EQ(krnMemFileAddDescriptor(-1, nullptr, 0, name), KRN_MEMFILE_BAD_ARGUMENT);
}
#endif

// A host's source of bytes: reads at the file's position through its function, its length as
// the function says (-1: not known yet), a function that claims more than was asked a failure.
struct Source {
  Bytes bytes;
  int64_t length = -1;
  int64_t extra = 0;  // added to what read() claims
  static int64_t read(void* self, uint64_t offset, void* buffer, uint32_t count) {
    const Source& s = *static_cast<Source*>(self);
    // Returning early at or past the end also keeps the subtraction below from wrapping around.
    if (offset >= s.bytes.size()) return 0;
    const size_t n = std::min<size_t>(count, s.bytes.size() - size_t(offset));
    std::copy_n(s.bytes.begin() + std::ptrdiff_t(offset), n, static_cast<uint8_t*>(buffer));
    // With `extra` at 0 this is the honest count. Any other value changes only the claim and not
    // how many bytes were copied.
    return int64_t(n) + s.extra;
  }
  static int64_t lengthOf(void* self) { return static_cast<Source*>(self)->length; }
};

TEST(RefMemoryFiles, SourceFilesReadThroughTheHostsFunctions) {
  TempDir dir;
  Source source{patternBytes(5000, 31)};
  writeWholeFile(dir.file("same"), source.bytes);
  // The calls carry a pointer to `source`, so changes made to it later in the test show through a
  // file that is already registered or open.
  const KrnMemFileSource calls{&source, &Source::read, &Source::lengthOf};
  char name[KRN_MEMFILE_NAME_SIZE];
  ASSERT_EQ(krnMemFileAddSource(&calls, name), KRN_MEMFILE_OK);
  const int32_t mine = openRead(name), same = openRead(dir.file("same"));
  ASSERT_GE(mine, 0);
  ASSERT_GE(same, 0);
  EXPECT_EQ(replay(mine), replay(same));
  EXPECT_EQ(krnFileLength(mine), -1);
  // The handle was opened while the length was unknown and now reports 5000, so the length is
  // asked for again and not fixed when the file is opened.
  source.length = 5000;
  EXPECT_EQ(krnFileLength(mine), 5000);
  EXPECT_EQ(krnMemFileUnregister(name), KRN_MEMFILE_BUSY);
  krnClose(mine);
  krnClose(same);
  for (uint32_t piece : {1u, 100u, 4096u, 10000u}) EXPECT_EQ(readAll(name, piece), source.bytes) << piece;
  EXPECT_EQ(krnOpen(name, KRN_OPEN_WRITE_FLAGS, KRN_OPEN_WRITE_PERMISSION), -1);  // inputs only

  source.extra = 1;
  const int32_t lying = openRead(name);
  uint8_t buffer[64];
  // The function copies 64 bytes and claims 65. A count above the request makes the whole read
  // fail; it is not cut down to 64.
  EXPECT_EQ(krnRead(lying, buffer, sizeof buffer), -1);
  krnClose(lying);
  EXPECT_EQ(krnMemFileUnregister(name), KRN_MEMFILE_OK);
  EXPECT_EQ(openRead(name), -1);

  const KrnMemFileSource noRead{&source, nullptr, &Source::lengthOf};
  const KrnMemFileSource noLength{&source, &Source::read, nullptr};
  EXPECT_EQ(krnMemFileAddSource(&noRead, name), KRN_MEMFILE_BAD_ARGUMENT);
  EXPECT_EQ(krnMemFileAddSource(&noLength, name), KRN_MEMFILE_BAD_ARGUMENT);
  EXPECT_EQ(krnMemFileAddSource(nullptr, name), KRN_MEMFILE_BAD_ARGUMENT);
  EXPECT_EQ(krnMemFileAddSource(&calls, nullptr), KRN_MEMFILE_BAD_ARGUMENT);
}

// ---- through the filter module -------------------------------------------------------------

const xwdhost::platform::ModuleEntries& module() {
  static xwdhost::platform::ModuleEntries entries;
  // The module is opened once, on the first call, and every later call gets the same entries. A
  // failed attempt is not repeated: its error is reported once, and each call then throws.
  static const bool loaded = [] {
    std::string error;
    const bool ok =
        xwdhost::platform::openModule(xwdhost::platform::defaultModulePath(), entries, error);
    if (!ok) ADD_FAILURE() << error;
    return ok;
  }();
  // The function returns a reference and has nothing valid to return, so it throws. gtest turns
  // the exception into a failure of the running test.
  if (!loaded) throw std::runtime_error("filter module not loaded");
  return entries;
}

// Everything a load shows the host: statuses, the probe's figures, rows and palette.
struct Outcome {
  int32_t infoStatus = 0;
  ImageInfo info{};
  int32_t loadStatus = 0;
  std::vector<std::pair<int32_t, Bytes>> rows;  // index, bytes of the pixels
  // It stays at -1 when the load hands over no palette, which keeps that case apart from a palette
  // with 0 entries.
  int32_t paletteCount = -1;
  Bytes palette;

  // ImageInfo is compared by the fields named here, so any other field of it can differ without
  // being noticed. The rows are compared in the order they were delivered, not sorted by index.
  bool operator==(const Outcome& o) const {
    return infoStatus == o.infoStatus && info.format == o.info.format &&
           info.width == o.info.width && info.height == o.info.height &&
           info.bitsPerPixel == o.info.bitsPerPixel && info.dataSize == o.info.dataSize &&
           loadStatus == o.loadStatus && rows == o.rows && paletteCount == o.paletteCount &&
           palette == o.palette;
  }
};

// gtest prints this when a comparison fails. It gives only counts and no pixels, so two outcomes
// that differ just in row bytes or palette colours print the same text.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << "info " << o.infoStatus << " " << o.info.width << "x" << o.info.height << "x"
             << o.info.bitsPerPixel << ", load " << o.loadStatus << ", " << o.rows.size()
             << " rows, palette " << o.paletteCount;
}

// The row callback has no parameter for user data, so this travels in the bitmap's first host slot
// and tells the callback where to store a row and how long it is.
struct Capture {
  size_t rowBytes = 0;
  Outcome* outcome = nullptr;
};

int32_t captureRow(int32_t, HostBitmap* bitmap, uint8_t* row, int32_t, int32_t index, int32_t,
                   int32_t) {
  auto* capture = static_cast<Capture*>(bitmap->hostData[0]);
  // The row is copied during the call, so the result does not depend on what happens to the row
  // buffer afterwards.
  capture->outcome->rows.emplace_back(index, Bytes(row, row + capture->rowBytes));
  return STATUS_SUCCESS;
}

// A load has two stages: the probe reads through a handle opened here, and the load itself is
// given the name. A stage that is not reached leaves its fields at their starting values, so early
// ends compare equal as well.
Outcome loadThroughModule(const std::string& name) {
  const auto& m = module();
  Outcome out;
  const int32_t file = openRead(name);
  if (file < 0) {
    out.infoStatus = STATUS_OPEN_FAILED;
    return out;
  }
  InfoRequest request{};
  request.fileHandle = file;
  request.info = &out.info;
  out.infoStatus = m.info(&request);
  // The load opens the file by name, so this handle is no longer needed. Left open, it would also
  // keep a memory file busy and make a later unregister fail.
  krnClose(file);
  if (out.infoStatus != STATUS_SUCCESS) return out;
  const int32_t bits = out.info.bitsPerPixel;
  // This has to come before the row size is computed, because a negative width or depth would turn
  // into a huge unsigned size there.
  if (out.info.width <= 0 || out.info.height <= 0 || bits <= 0 || bits > 32) return out;
  Capture capture;
  capture.outcome = &out;
  // The bits of a row are rounded up to whole bytes: 10 pixels of 1 bit take 2 bytes and 3 pixels
  // of 24 bits take 9. Padding beyond that is not captured.
  capture.rowBytes = (static_cast<size_t>(out.info.width) * static_cast<size_t>(bits) + 7) / 8;
  HostBitmap bitmap{};
  bitmap.height = out.info.height;
  bitmap.bitsPerPixel = bits;
  // The capture lives on this function's stack, so the pointer is good only until the function
  // returns.
  bitmap.hostData[0] = &capture;
  LoadRequest load{};
  load.fileName = name.c_str();
  load.bitmap = &bitmap;
  load.rowCallback = captureRow;
  out.loadStatus = m.load(&load);
  // The palette is collected and freed whatever the load status is, so one handed over by a failed
  // load does not leak.
  if (bitmap.palette != nullptr) {
    out.palette.resize(256 * 4);
    out.paletteCount = krnPaletteEntries(bitmap.palette, out.palette.data());
    // The buffer starts with room for 256 entries of 4 bytes and is cut to the count reported. A
    // negative count is taken as 0, since the cast would otherwise make it huge.
    out.palette.resize(static_cast<size_t>(std::max(out.paletteCount, 0)) * 4);
    krnPaletteFree(bitmap.palette);
  }
  return out;
}

std::vector<std::string> corpusFiles() {
  // If the manifest is missing, every read fails and the list comes back empty. The callers check
  // the size of the list for that reason.
  std::ifstream manifest(std::string(XWD_CORPUS_DIR) + "/MANIFEST.tsv");
  std::vector<std::string> files;
  std::string line;
  std::getline(manifest, line);  // column names
  while (std::getline(manifest, line)) {
    // The file name is the first tab-separated column. On a line without a tab find() returns
    // npos, and substr() takes the whole line.
    const std::string file = line.substr(0, line.find('\t'));
    if (!file.empty()) files.push_back(std::string(XWD_CORPUS_DIR) + "/" + file);
  }
  return files;
}

TEST(RefMemoryFiles, ModuleLoadsCorpusFromMemoryAsFromDisk) {
  const std::vector<std::string> files = corpusFiles();
  ASSERT_GE(files.size(), 10u) << "corpus missing or short at " << XWD_CORPUS_DIR;
  int loaded = 0;
  for (const std::string& path : files) {
    const Bytes bytes = readWholeFile(path);
    ASSERT_FALSE(bytes.empty()) << path;
    Registered mem(memName(path), bytes);
    ASSERT_EQ(mem.status(), KRN_MEMFILE_OK);
    const Outcome disk = loadThroughModule(path);
    const Outcome memory = loadThroughModule(mem.name());
    EXPECT_EQ(memory, disk) << path;
    // Two loads that fail alike also compare equal. Counting the files that really gave rows keeps
    // the test from passing when nothing loads.
    if (disk.loadStatus == STATUS_SUCCESS && !disk.rows.empty()) ++loaded;
  }
  EXPECT_GE(loaded, 10) << "the corpus should hold files that load";
}

TEST(RefMemoryFiles, TruncatedMemoryFilesFailAsTruncatedFiles) {
  TempDir dir;
  const std::vector<std::string> files = corpusFiles();
  ASSERT_FALSE(files.empty()) << "corpus missing at " << XWD_CORPUS_DIR;
  for (size_t i = 0; i < files.size(); i += 3) {
    const Bytes bytes = readWholeFile(files[i]);
    const size_t n = bytes.size();
    // The cuts fall at the start, around byte 100, partway through and one byte before the end.
    // For an empty file n - 1 wraps to the largest value, and the check below skips it like any
    // other cut that does not shorten the file.
    for (size_t cut : {size_t(0), size_t(7), size_t(50), size_t(100), size_t(101), n / 3,
                       n / 2, n - 1}) {
      if (cut >= n) continue;
      const Bytes part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
      const std::string path = dir.file("cut");
      writeWholeFile(path, part);
      // The same name serves every round, because the object from the previous round has been
      // destroyed and its block unregistered by then.
      Registered mem(memName("cut"), part);
      ASSERT_EQ(mem.status(), KRN_MEMFILE_OK);
      const Outcome disk = loadThroughModule(path);
      const Outcome memory = loadThroughModule(mem.name());
      EXPECT_EQ(memory, disk) << files[i] << " cut to " << cut;
      // The module closed every file it opened, so the block can go.
      EXPECT_EQ(krnMemFileUnregister(mem.name().c_str()), KRN_MEMFILE_OK);
      // The block is registered again because the object still holds an OK status, and its
      // destructor will unregister the name once more.
      EXPECT_EQ(krnMemFileRegister(mem.name().c_str(), part.data(), part.size()), KRN_MEMFILE_OK);
    }
  }
}

// ---- threads ---------------------------------------------------------------------------------

// Threads reading one shared block through handles of their own, and threads registering,
// opening and unregistering names of their own and one contested name.
TEST(RefMemoryFiles, ThreadsShareBlocksAndTheRegistry) {
  const Bytes shared = patternBytes(64 * 1024, 5);
  Registered common(memName("shared"), shared);
  ASSERT_EQ(common.status(), KRN_MEMFILE_OK);
  const std::string contested = memName("contested");
  const Bytes small = patternBytes(100, 6);
  // The threads only count failures, and the main thread checks the count after joining them. An
  // ASSERT inside the lambda would leave only the lambda and not the test.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      Bytes row(512);
      for (int round = 0; round < 20; ++round) {
        const int32_t f = openRead(common.name());
        // Without a handle there is nothing to read or close, so the rest of this round is skipped
        // as well.
        if (f < 0) { ++failures; continue; }
        // Each thread starts at its own 512-byte row and steps by 4096, which is eight rows.
        // Thread 3 reads at 1536, 5632 and so on, and the eight threads together cover the whole
        // 64 KiB without overlapping.
        for (uint32_t at = static_cast<uint32_t>(t) * 512; at < shared.size(); at += 4096) {
          krnSeek(f, at, 0);
          if (krnRead(f, row.data(), 512) != 512 ||
              !std::equal(row.begin(), row.end(), shared.begin() + at))
            ++failures;
        }
        krnClose(f);

        // No other thread uses this name, so here every call has to succeed, however busy the
        // registry is.
        const std::string own = memName("own" + std::to_string(t));
        const Bytes mine = patternBytes(300, static_cast<uint32_t>(t));
        if (krnMemFileRegister(own.c_str(), mine.data(), mine.size()) != KRN_MEMFILE_OK) ++failures;
        const int32_t g = openRead(own);
        // The read asks for 512 bytes and must get exactly the 300 registered. The handle is
        // tested first, so the later calls run only on an open file.
        if (g < 0 || krnFileLength(g) != 300 || krnRead(g, row.data(), 512) != 300 ||
            !std::equal(mine.begin(), mine.end(), row.begin()))
          ++failures;
        if (g >= 0) krnClose(g);
        // This comes after the close, since an open handle would make it busy, and before `mine`
        // goes out of scope at the end of the round.
        if (krnMemFileUnregister(own.c_str()) != KRN_MEMFILE_OK) ++failures;

        // The contested name: whoever registers it reads it and takes it away again; others
        // see it registered, missing, or busy, and never a wrong byte.
        if (krnMemFileRegister(contested.c_str(), small.data(), small.size()) == KRN_MEMFILE_OK) {
          // Even the thread that registered the name can fail to open it, because another thread
          // may unregister it in between. That does not count as a failure.
          const int32_t h = openRead(contested);
          if (h >= 0) {
            if (krnRead(h, row.data(), 100) != 100 ||
                !std::equal(small.begin(), small.end(), row.begin()))
              ++failures;
            krnClose(h);
          }
        }
        // Every thread tries this, whether or not its own registration succeeded. An open that
        // succeeds must give all 100 bytes, since the open handle keeps others from unregistering
        // the block.
        const int32_t h = openRead(contested);
        if (h >= 0) {
          const int32_t n = krnRead(h, row.data(), 100);
          if (n != 100 || !std::equal(small.begin(), small.end(), row.begin())) ++failures;
          krnClose(h);
        }
        // Threads that never registered the name try to remove it too. Finding it gone or still
        // held by another thread's handle is an expected result; anything else is a failure.
        const int32_t r = krnMemFileUnregister(contested.c_str());
        if (r != KRN_MEMFILE_OK && r != KRN_MEMFILE_NOT_FOUND && r != KRN_MEMFILE_BUSY) ++failures;
      }
    });
  }
  // The threads use this function's locals by reference, so all of them must have ended before the
  // count is read and those locals are destroyed.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // If the last attempts of all the threads found the name busy, it is still registered. The
  // result is ignored because the name is often gone already.
  krnMemFileUnregister(contested.c_str());
}

}  // namespace
