// The file types the host converts between, in one table: an input's type goes by its content
// (the module recognises XWD, signatures the others), an output's by its extension or a prefix.
#pragma once

#include <string>

#include "xwdhost/bitmap.h"
#include "xwdhost/decode_limits.h"
#include "xwdhost/file_type.h"
#include "xwdhost/host.h"
#include "xwdhost/png_writer.h"
#include "xwdhost/status.h"

namespace xwdhost {

// How outputs are written.
struct WriteOptions {
    int32_t format = FORMAT_XWD_X11;  // XWD output
    int32_t bpp = 0;                  // XWD output; 0: by the picture (defaultDepth)
    int compression = PngWriteOptions::kDefaultLevel;  // PNG output, 0 to 9
    int threads = 0;                  // PNG output's threads; 0: every core
    RowGate* rows = nullptr;          // PNG output of a bitmap still being loaded (png_writer.h)
};

// An input ready to be read: the kernel's name and fltInfo's answer for XWD, the bytes of the
// other types.
struct Source {
    std::string kernelName;
    ImageInfo info{};
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    bool lengthChecked = false;  // XWD: the length check passed (load need not open it for that)
};

struct Format {
    const char* extension;  // lower case, without the dot
    FileType type;
    const char* content;  // what the output holds, for the help
    // Reads an input of this type into a bitmap.
    Status (*read)(const Source& source, Bitmap& out,
                            const DecodeOptions& options, const Progress& progress);
    // Writes a bitmap to `path`.
    Status (*write)(const Bitmap& bitmap, const std::string& path,
                             const WriteOptions& options, const Progress& progress);
    // An XWD input goes to this type row by row, holding no bitmap (streamXwdToNetpbm).
    bool streamsFromXwd;
};

// The row of an output file name by its extension (case-insensitive); null when none fits.
const Format* formatOfPath(const std::string& path);
// The row of an extension ("png", ".png"); null when none fits.
const Format* formatOfExtension(std::string extension);
// The row of an input's type.
const Format& formatOf(FileType type);

// A name with the type written before it, as "png:-" or "xwd:shot.dat": `prefix` is the row
// of the type (null when the name has none: what comes before the first ':' is no extension
// of ours, so "C:\x.png" has none) and `name` what follows.
struct PrefixedName {
    const Format* prefix = nullptr;
    std::string name;
};
PrefixedName splitPrefix(const std::string& text);
// True when an input whose content is `content` may carry the prefix `prefix`: the same type,
// or any Netpbm content for a Netpbm prefix (the Netpbm reader takes them all).
bool prefixFits(const Format& prefix, FileType content);
// "XWD", "PNG", "PBM", ... for messages.
const char* typeName(FileType type);

// "xwd, png, ... or pam" (prefix "." gives ".xwd, .png, ..."), and the help's list of what each
// output type holds.
std::string extensionList(const char* prefix = "");
std::string contentList();

}  // namespace xwdhost
