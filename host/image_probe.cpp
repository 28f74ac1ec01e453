// What an input file is, and reading any image of ours.
#include "xwdhost/image_probe.h"

#include "xwdhost/host.h"
#include "xwdhost/input.h"
#include "xwdhost/netpbm.h"
#include "xwdhost/png.h"

namespace xwdhost {

namespace {
Status notImage() { return Status::fail(STATUS_BAD_FORMAT, "not an XWD, PNG or Netpbm image"); }
}  // namespace

Status probeImage(const std::string& path, ImageProbe& out) {
    out = ImageProbe{};
    // The module recognises an XWD file by its header: no need to read the file first.
    const Status asXwd = info(path, out.info);
    if (asXwd.ok()) {
        out.type = FileType::Xwd;
        return asXwd;
    }
    // The first bytes decide before the rest is read: a non-image costs nothing, whatever its size.
    FileType kind = FileType::Unknown;
    StreamOptions options;
    options.limitPixels = !isRegularFile(path);
    Status status = readInput(path, out.bytes, &kind, options);  // also tells a missing file or a directory
    if (status.code == STATUS_BAD_FORMAT) {  // no signature of ours, or too short for one
        out.bytes.clear();
        return status;
    }
    if (status.ok() && kind == FileType::Xwd) {  // looked like XWD, e.g. header cut short
        out.bytes.clear();
        return asXwd.code != STATUS_BAD_FORMAT ? asXwd : notImage();
    }
    if (!status.ok()) return status;
    out.type = kind;
    return status;
}

Status readImage(const std::string& path, Bitmap& out, FileType* type, const Progress* progress,
                 const DecodeOptions& options) {
    ImageProbe probe;
    const Status status = probeImage(path, probe);
    if (type) *type = probe.type;
    if (!status.ok()) return status;
    if (probe.type == FileType::Xwd) return load(path, probe.info, out, progress ? *progress : Progress{});
    if (probe.type == FileType::Png) return decodePng(probe.bytes.data(), probe.bytes.size(), out, options);
    return decodeNetpbm(probe.bytes.data(), probe.bytes.size(), out, options);
}

}  // namespace xwdhost
