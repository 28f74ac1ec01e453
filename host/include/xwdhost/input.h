// Inputs that are not plain files, and what an input's length tells before anything is
// allocated: reading an unseekable input (a pipe, /dev/stdin) into memory after checking its
// first bytes, handing bytes in memory to the module as a kernel memory file, and the XWD
// length check ("file ends early: N of M bytes").
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "xwdhost/image_probe.h"
#include "xwdhost/status.h"

namespace xwdhost {

class StreamedInput;

// Bytes that decide an input's type: the XWD signature (two words), the PNG signature, or
// "P1" to "P7".
constexpr size_t kTypeBytes = 8;

// The type by the first bytes, XWD included (its signature as the module tests it: header
// size at least 100 and version 7, or at least 40 and version 6). Unknown when none fits.
FileType detectType(const uint8_t* data, size_t size);

// How a stream is read: the pixel limit of the decode to come (0: kDefaultPixelLimit), and
// whether only what `info` shows is wanted (the header; for XWD the fixed header and the
// window name).
struct StreamOptions {
    uint64_t maxPixels = 0;
    bool headerOnly = false;
    // Refuse a picture above the pixel limit as soon as its header shows it, before its bytes
    // are read. Off for a regular file, whose length is known: a short one says it is short.
    bool limitPixels = true;
    // Input::open: an XWD image on a stream whose header gives its extent is read on a thread
    // of its own from there on, while the caller reads what has come (StreamedInput).
    bool overlap = false;
};

// The refusal of an input whose first `got` bytes (at most kTypeBytes) are no image's:
// STATUS_BAD_FORMAT "not an XWD, PNG or Netpbm image", with "(N bytes)" when it ended before
// kTypeBytes.
Status unknownType(size_t got);

// Reads an image from `in` (any stream: pipe, terminal, file) into `out`, only as far as the
// image's own header says it reaches (extent.h): bytes after it are left unread and an endless
// stream costs no more than its picture. The first kTypeBytes are looked at before anything
// more is read: an input that is no XWD, PNG or Netpbm image is refused at once
// (STATUS_BAD_FORMAT, "not an XWD, PNG or Netpbm image"), whatever its size; so is one that
// ends before kTypeBytes (unknownType, unless a 2-byte Netpbm start fits). A picture above the
// pixel limit is refused as soon as its header shows it (checkPixelLimit's message; with
// limitPixels, not for headerOnly), and a header that asks for more than streamByteLimit
// (STATUS_NO_MEMORY, "input too large: ..."). A stream that ends early gives what it held,
// for the decoder to tell. `type` gets the detected type. Does not close `in`.
Status readStream(std::FILE* in, std::vector<uint8_t>& out, FileType* type = nullptr,
                  const StreamOptions& options = {});
// readStream on a path opened for reading (a FIFO or /dev/stdin as well as a file);
// directories and missing files give readFile's messages.
Status readInput(const std::string& path, std::vector<uint8_t>& out, FileType* type = nullptr,
                 const StreamOptions& options = {});

// True when `path` names a regular file, which the kernel can open, seek and measure itself.
bool isRegularFile(const std::string& path);

// A path as the kernel is to open it. A relative path that starts with the kernel's memory-file
// prefix (KRN_MEMFILE_PREFIX) gets "./" before it, the same file: a name that a user or a client
// supplies is always a file of the file system and never reaches another input's memory file.
std::string kernelPathOf(const std::string& path);

// Bytes in memory as a kernel memory file for the life of the object: name() is what to give
// info(), load(), loadRows() and readImage() in place of a path. The bytes are the object's own
// and stay in place until it is destroyed, when the name is unregistered.
class MemoryInput {
public:
    MemoryInput() = default;
    ~MemoryInput();
    MemoryInput(const MemoryInput&) = delete;
    MemoryInput& operator=(const MemoryInput&) = delete;
    // Takes the bytes and registers them under a fresh name that the kernel draws at random
    // (krnMemFileAdd); STATUS_NO_MEMORY if the kernel cannot. `label` names the input in that
    // failure's words (e.g. "stdin").
    Status open(std::vector<uint8_t> bytes, const std::string& label = "input");
    const std::string& name() const { return name_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    std::string name_;
};

// An input named on a command line: "-" for standard input, or a path. A regular file stays
// where it is (the kernel opens, seeks and measures it itself) and only its first bytes are
// read here, for type(); standard input and other files that are no regular file (pipes,
// FIFOs, /dev/stdin, a terminal) are read once into memory as far as their header says
// (readStream with `options`), and handed to the kernel as a memory file. A missing file or a
// directory stays a path, so that the readers give their own messages.
class Input {
public:
    Input();
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    Status open(const std::string& name, const StreamOptions& options = {});
    // Bytes already in memory, refused as readStream refuses a stream when their first bytes
    // are no image's; `label` goes into the memory file's name.
    Status open(std::vector<uint8_t> bytes, const std::string& label);
    // What to give info(), load(), loadRows() or probeImage() in place of the path.
    const std::string& kernelName() const;
    // Held by the kernel as a memory file (read into memory, or arriving: streamed()).
    bool inMemory() const { return !memory_.name().empty() || streamed(); }
    // An XWD image still arriving from its stream (StreamOptions::overlap).
    bool streamed() const { return streamed_ != nullptr; }
    // When streamed, waits for the stream's end: a read error's status if it failed.
    Status finishStream();
    const std::vector<uint8_t>& bytes() const { return memory_.bytes(); }  // inMemory(), not streamed()
    // The type by the first bytes (detectType); Unknown when they fit none or were unreadable.
    FileType type() const { return type_; }
    // In memory with its header only (StreamOptions::headerOnly): its length says nothing.
    bool headerOnly() const { return headerOnly_ && inMemory(); }
    // A regular file's one probe (probeFile): its type and, for XWD, fltInfo's answer and the
    // length check's verdict. Not opened for other inputs.
    const FileProbe& probe() const { return probe_; }

private:
    Status openStreamed(std::FILE* in, bool owned, const StreamOptions& options, const std::string& label);

    FileProbe probe_;
    std::string path_;
    MemoryInput memory_;
    std::unique_ptr<StreamedInput> streamed_;
    FileType type_ = FileType::Unknown;
    bool headerOnly_ = false;
};
// in.open(name, options): "-" is standard input.
Status openInput(const std::string& name, Input& in, const StreamOptions& options = {});

// readImage on bytes in memory: XWD through the module on the memory file, PNG and Netpbm
// decoded from the bytes in place.
Status readImage(const MemoryInput& input, Bitmap& out, FileType* type = nullptr,
                 const Progress* progress = nullptr, const DecodeOptions& options = {});

// Bytes an XWD file needs from its start to its last row: header_size, the colour map and
// the image data (every plane for XY pixmaps), as the module reads them, in 64 bits. False
// when the header is not an XWD header whose layout the module would accept far enough to say
// (the module then gives its own reason).
bool xwdRequiredBytes(const uint8_t* header, size_t size, uint64_t& required);

// For the XWD file `kernelName` (a path or a memory file): STATUS_READ_FAILED "file ends early:
// N of M bytes" when its length N is below what the header needs (M); success when it is long
// enough, when its length is unknown (a pipe) or when the header is not one xwdRequiredBytes
// can size. Reads no more than the header.
Status checkXwdLength(const std::string& kernelName);
// The same verdict from the first `got` bytes of a file (up to 100) and its length (-1 when
// unknown).
Status xwdLengthVerdict(const uint8_t* header, size_t got, int64_t length);

}  // namespace xwdhost
