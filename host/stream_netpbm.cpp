// XWD to Netpbm without a bitmap: the module's rows are classified (for .pnm and .pam) in a
// first fltLoad that stops as soon as the answer is known, then converted and written a row at
// a time in a second.
#include <new>
#include <optional>

#include "xwdhost/files.h"
#include "xwdhost/host.h"
#include "xwdhost/file_io.h"
#include "xwdhost/netpbm.h"
#include "xwdhost/xwd_stream.h"

namespace xwdhost {
namespace {

// The first pass: what the pixels hold.
class ScanSink : public RowSink {
public:
    ScanSink(int32_t width, int32_t bits) : width_(width), bits_(bits) {}
    void begin(const std::vector<Rgb>& palette) override { scan_.emplace(width_, bits_, palette); }
    bool row(int32_t, const uint8_t* data) override {
        if (scan_->settled()) return false;
        scan_->add(data);
        return !scan_->settled();
    }
    Content result() const { return scan_ ? scan_->result() : Content::BlackWhite; }

private:
    int32_t width_, bits_;
    std::optional<ContentScan> scan_;
};

// The second pass: each row converted and written as it comes (to no file when the output
// could not be opened: the rows are still read, so that the input's failures come first).
class WriteSink : public RowSink {
public:
    WriteSink(FileType type, Content content, const ImageInfo& info, OutputFile* file)
        : type_(type), content_(content), info_(info), file_(file) {}
    void begin(const std::vector<Rgb>& palette) override {
        rows_.emplace(type_, content_, info_.width, info_.height, info_.bitsPerPixel, palette);
        if (file_)
            file_->write(reinterpret_cast<const uint8_t*>(rows_->header().data()),
                         rows_->header().size());
    }
    bool row(int32_t y, const uint8_t* data) override {
        if (y != next_) {  // rows must come top to bottom, each once
            outOfOrder_ = true;
            return false;
        }
        ++next_;
        if (file_ && file_->status().ok()) {
            const size_t n = rows_->rowBytes();
            rows_->encode(data, file_->room(n + 1));
            file_->commit(n);
        }
        return true;
    }
    bool outOfOrder() const { return outOfOrder_; }

private:
    FileType type_;
    Content content_;
    const ImageInfo& info_;
    OutputFile* file_;
    std::optional<NetpbmRows> rows_;
    int32_t next_ = 0;
    bool outOfOrder_ = false;
};

}  // namespace

Status streamXwdToNetpbm(const std::string& input, const ImageInfo& inf, FileType type,
                         const std::string& output, bool& inputFailed,
                         const Progress& scanProgress, const Progress& writeProgress,
                         bool lengthChecked) {
    inputFailed = false;
    try {
        if (!isNetpbm(type)) return Status::fail(STATUS_BAD_FORMAT, "not a Netpbm type");
        Content content = Content::Colour;
        if (netpbmByContent(type)) {
            ScanSink scan(inf.width, inf.bitsPerPixel);
            const Status st = loadRows(input, inf, scan, scanProgress, lengthChecked);
            if (!st.ok() && st.code != kStatusStoppedBySink) {
                inputFailed = true;
                return st;
            }
            content = scan.result();
        }
        ReplaceFile target;
        OutputFile file;
        Status out = target.open(output);
        if (out.ok()) out = file.open(target.tempPath());
        WriteSink sink(type, content, inf, out.ok() ? &file : nullptr);
        const Status st = loadRows(input, inf, sink, writeProgress, lengthChecked);
        if (sink.outOfOrder()) {  // not the module's way: go through a bitmap
            file.close();
            Bitmap bm;
            const Status loaded = load(input, bm, writeProgress);
            if (!loaded.ok()) {
                inputFailed = true;
                return loaded;
            }
            if (!out.ok()) return out;
            out = writeNetpbm(bm, type, target.tempPath());
            return out.ok() ? target.commit() : out;
        }
        if (!st.ok()) {
            inputFailed = true;
            return st;
        }
        if (!out.ok()) return out;
        out = file.close();
        return out.ok() ? target.commit() : out;
    } catch (const std::bad_alloc&) {
        return Status::fail(STATUS_NO_MEMORY);
    }
}

}  // namespace xwdhost
