// The file types xwdtool reads and writes, in one table: an input's type goes by its content
// (the module recognises XWD, signatures the others), an output's by its extension.
#pragma once

#include <string>

#include "xwdhost/host.h"
#include "xwdhost/imageio.h"

namespace xwdtool {

struct WriteOptions {
    int32_t format = FORMAT_XWD_X11;  // XWD output
    int32_t bpp = 0;                  // XWD output; 0: by the picture (defaultDepth)
};

struct Format {
    const char* extension;  // lower case, without the dot
    xwdhost::FileType type;
    const char* content;  // what the output holds, for the help
    // Reads a probed input of this type into a bitmap.
    xwdhost::Status (*read)(const std::string& path, const xwdhost::ImageProbe& probe,
                            xwdhost::Bitmap& out, const xwdhost::Progress& progress);
    // Writes a bitmap to `path`.
    xwdhost::Status (*write)(const xwdhost::Bitmap& bitmap, const std::string& path,
                             const WriteOptions& options, const xwdhost::Progress& progress);
    // An XWD input goes to this type row by row, holding no bitmap (streamXwdToNetpbm).
    bool streamsFromXwd;
};

// The row of an output file name by its extension (case-insensitive); null when none fits.
const Format* formatOfPath(const std::string& path);
// The row of an extension ("png", ".png"); null when none fits.
const Format* formatOfExtension(std::string extension);
// The row of an input's type.
const Format& formatOf(xwdhost::FileType type);

// "xwd, png, ... or pam" (prefix "." gives ".xwd, .png, ..."), and the help's list of what each
// output type holds.
std::string extensionList(const char* prefix = "");
std::string contentList();

}  // namespace xwdtool
