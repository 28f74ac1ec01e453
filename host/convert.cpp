#include "xwdhost/convert.h"

#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "xwdhost/file_io.h"
#include "xwdhost/file_type.h"
#include "xwdhost/files.h"
#include "xwdhost/image_probe.h"
#include "xwdhost/input.h"
#include "xwdhost/row_gate.h"
#include "xwdhost/transcode.h"
#include "xwdhost/xwd_stream.h"

namespace xwdhost {
namespace {

Progress phase(const ConversionRequest& r, int index, int count) {
    return r.progress ? r.progress(index, count) : Progress{};
}

bool toMemory(const ConversionRequest& r) { return r.outputBytes != nullptr; }
bool toStandardOutput(const ConversionRequest& r) { return !toMemory(r) && r.output == "-"; }
// Outputs that the streaming paths can write: they replace a named file.
bool toNamedFile(const ConversionRequest& r) { return !toMemory(r) && !toStandardOutput(r); }

// A bitmap written through a temporary beside the output, renamed over it on success; standard
// output and memory get the whole file once it is complete.
Status writeOutput(const Bitmap& bm, const ConversionRequest& r, const Progress& progress,
                   RowGate* rows = nullptr) {
    const Format& out = *r.outputType;
    WriteOptions options = r.write;
    options.rows = rows;
    if (!toNamedFile(r)) {
        ScratchFile file;
        Status st = file.open();
        if (st.ok()) st = out.write(bm, file.path(), options, progress);
        if (!st.ok()) return st;
        if (toMemory(r)) return readFile(file.path(), *r.outputBytes);
        return file.copyToStandardOutput();
    }
    ReplaceFile file;
    Status st = file.open(r.output);
    if (st.ok()) st = out.write(bm, file.tempPath(), options, progress);
    if (st.ok()) st = file.commit();
    return st;
}

// XWD to PNG: the load on a thread of its own, the writer taking its rows as they come (the
// writer's threads would otherwise wait for the whole load, a third of a 4K screenshot's
// conversion on all cores). The same bytes as a load and then a write.
Status loadWhileWritingPng(const Source& src, const ConversionRequest& r, bool& inputFailed) {
    Bitmap bm;
    RowGate gate;
    Status loaded;
    std::thread loader;
    try {
        loader = std::thread([&]() noexcept {
            try {
                loaded = load(src.kernelName, src.info, bm, phase(r, 0, 1), src.lengthChecked, &gate);
            } catch (const std::bad_alloc&) {  // the load has ended the gate on its way out
                loaded = Status::fail(STATUS_NO_MEMORY);
            }
        });
    } catch (const std::system_error&) {  // no thread: the load, then the write
        loaded = load(src.kernelName, src.info, bm, phase(r, 0, 1), src.lengthChecked);
        inputFailed = !loaded.ok();
        return loaded.ok() ? writeOutput(bm, r, Progress{}) : loaded;
    }
    Status written;
    try {  // nothing may leave this block while the loader runs
        written = writeOutput(bm, r, Progress{}, &gate);
    } catch (const std::bad_alloc&) {
        written = Status::fail(STATUS_NO_MEMORY);
    }
    loader.join();
    inputFailed = !loaded.ok();
    return loaded.ok() ? written : loaded;
}

// The input by name, or its bytes handed over.
Status openRequestInput(const ConversionRequest& r, Input& in) {
    if (!r.inputBytes) {
        StreamOptions stream;
        stream.maxPixels = r.decode.maxPixels;
        stream.overlap = true;
        return openInput(r.input, in, stream);
    }
    std::vector<uint8_t> bytes = std::move(*r.inputBytes);
    r.inputBytes->clear();
    return in.open(std::move(bytes), r.input.empty() ? std::string("input") : r.input);
}

// The conversion of the opened input `in`; `inputFailed` tells a failure on the input's side
// (its pixels) from one of the output's.
Status convertFrom(Input& in, const ConversionRequest& r, ConversionStep& failedAt, bool& inputFailed) {
    const Format& out = *r.outputType;
    Status st;
    if (r.inputType && in.type() != FileType::Unknown && !prefixFits(*r.inputType, in.type()))
        st = Status::fail(STATUS_BAD_FORMAT, std::string("content is ") + typeName(in.type()) +
                                                 ", not " + typeName(r.inputType->type) +
                                                 " as its prefix says");
    Source src;
    src.kernelName = in.kernelName();
    FileType type = in.type();
    ImageProbe probe;
    // An XWD input is opened once for the host's checks: fltInfo and the length check from
    // one handle (a regular file's, in.open's).
    FileProbe xwd = in.probe();
    if (st.ok() && in.inMemory() && type == FileType::Xwd) probeFile(src.kernelName, xwd);
    const bool probed = xwd.opened && xwd.type == FileType::Xwd;
    if (st.ok() && probed) {
        st = xwd.info;
        src.info = xwd.imageInfo;
        type = FileType::Xwd;
    } else if (st.ok() && in.inMemory()) {
        if (type == FileType::Xwd) {
            st = info(src.kernelName, src.info);
        } else {
            src.bytes = in.bytes().data();
            src.size = in.bytes().size();
        }
    } else if (st.ok()) {
        st = probeImage(src.kernelName, probe);
        type = probe.type;
        src.info = probe.info;
        src.bytes = probe.bytes.data();
        src.size = probe.bytes.size();
    }
    // The pixel limit, after the length check: a short file says that it is short.
    if (st.ok() && type == FileType::Xwd) st = probed ? xwd.length : checkXwdLength(src.kernelName);
    src.lengthChecked = st.ok() && type == FileType::Xwd;
    if (st.ok() && type == FileType::Xwd && src.info.width > 0 && src.info.height > 0)
        st = checkPixelLimit(uint64_t(src.info.width), uint64_t(src.info.height), r.decode);
    if (!st.ok()) return st;
    failedAt = ConversionStep::Read;
    if (type == FileType::Xwd && out.streamsFromXwd && toNamedFile(r)) {
        const bool scan = netpbmByContent(out.type);
        st = streamXwdToNetpbm(src.kernelName, src.info, out.type, r.output, inputFailed,
                               scan ? phase(r, 0, 2) : Progress{}, phase(r, scan ? 1 : 0, scan ? 2 : 1),
                               src.lengthChecked);
        if (!inputFailed) failedAt = ConversionStep::Write;
        return st;
    }
    const bool toXwd = out.type == FileType::Xwd;
    if (type == FileType::Xwd && toXwd && toNamedFile(r) &&
        transcodesXwd(src.info, r.write.format, r.write.bpp)) {
        st = transcodeXwd(src.kernelName, src.info, r.output, r.write.format, r.write.bpp,
                          inputFailed, phase(r, 0, 1), src.lengthChecked);
        if (!inputFailed) failedAt = ConversionStep::Write;
        return st;
    }
    if (type == FileType::Xwd && out.type == FileType::Png) {
        st = loadWhileWritingPng(src, r, inputFailed);
        if (!inputFailed) failedAt = ConversionStep::Write;
        return st;
    }
    Bitmap bm;
    st = formatOf(type).read(src, bm, r.decode, phase(r, 0, toXwd ? 2 : 1));
    inputFailed = !st.ok();
    if (!st.ok()) return st;
    failedAt = ConversionStep::Write;
    return writeOutput(bm, r, toXwd ? phase(r, 1, 2) : Progress{});
}

// An input still arriving while it is converted fails as the whole stream would have failed
// before: once it has ended, a read error or a short stream ("file ends early") says why.
Status convert(const ConversionRequest& r, ConversionStep& failedAt) {
    failedAt = ConversionStep::Open;
    if (!r.outputType) return Status::fail(STATUS_NO_FILE_NAME, "no output type");
    Input in;
    Status st = openRequestInput(r, in);
    bool inputFailed = false;
    if (st.ok()) st = convertFrom(in, r, failedAt, inputFailed);
    if (st.ok() || !in.streamed() || !inputFailed) return st;
    Status stream = in.finishStream();
    if (stream.ok()) stream = checkXwdLength(in.kernelName());
    if (stream.ok()) return st;
    failedAt = ConversionStep::Open;
    return stream;
}

}  // namespace

Status convertFile(const ConversionRequest& request, ConversionStep& failedAt) {
    try {
        return convert(request, failedAt);
    } catch (const std::bad_alloc&) {
        return Status::fail(STATUS_NO_MEMORY);
    }
}

}  // namespace xwdhost
