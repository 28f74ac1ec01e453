// Any image file of ours, XWD through the module, PNG or Netpbm: what it is, and reading it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xwdhost/bitmap.h"
#include "xwdhost/decode_limits.h"
#include "xwdhost/file_type.h"
#include "xwdhost/host.h"
#include "xwdhost/status.h"

namespace xwdhost {

// What an input file is, found once: fltInfo's answer for an XWD file (the module recognises
// it by its header, without reading the rest), else the file's bytes and their type by
// signature, read only when the first bytes are an image's. Fails, as readImage does, for a
// file that cannot be read or is no image of ours; `type` is then Unknown.
struct ImageProbe {
    FileType type = FileType::Unknown;
    ImageInfo info{};            // Xwd
    std::vector<uint8_t> bytes;  // the other types
};
Status probeImage(const std::string& path, ImageProbe& out);

// Reads any supported image: XWD through the module, PNG, Netpbm. A non-image is refused
// after its first bytes. (Bytes already in memory: readImage of a MemoryInput, input.h.)
Status readImage(const std::string& path, Bitmap& out, FileType* type = nullptr,
                 const Progress* progress = nullptr, const DecodeOptions& options = {});

}  // namespace xwdhost
