// PNG for a host built without libpng (XWD_WITH_PNG off): PNG files are recognised but
// neither read nor written; the caller gets a status and words, never a partial image.
#include <thread>

#include "xwdhost/png.h"
#include "xwdhost/png_writer.h"

namespace xwdhost {

namespace {
Status noWriter() {
    return Status::fail(STATUS_CREATE_FAILED, "cannot write PNG: built without PNG support");
}
}  // namespace

Status decodePng(const uint8_t*, size_t, Bitmap&, const DecodeOptions&) {
    return Status::fail(STATUS_BAD_FORMAT, "cannot read PNG: built without PNG support");
}

Status encodePng(const Bitmap&, std::vector<uint8_t>& out, const PngWriteOptions&) {
    out.clear();
    return noWriter();
}

Status writePngFile(const Bitmap&, const std::string&, const PngWriteOptions&) { return noWriter(); }

int availableCores() {
    const unsigned n = std::thread::hardware_concurrency();
    return n ? int(n) : 1;
}

}  // namespace xwdhost
