// PNG for a host built without libpng (XWD_WITH_PNG off): PNG files are recognised but
// neither read nor written; the caller gets a status and words, never a partial image.
#include "xwdhost/imageio.h"

namespace xwdhost {

Status decodePng(const uint8_t*, size_t, Bitmap&, const DecodeOptions&) {
    return Status::fail(STATUS_BAD_FORMAT, "cannot read PNG: built without PNG support");
}

Status encodePng(const Bitmap&, std::vector<uint8_t>& out) {
    out.clear();
    return Status::fail(STATUS_CREATE_FAILED, "cannot write PNG: built without PNG support");
}

}  // namespace xwdhost
