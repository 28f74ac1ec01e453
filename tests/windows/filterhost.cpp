// filterhost: a small host of the filter module for comparing the Windows and Linux builds.
// It loads the module at run time (by ordinal on Windows), converts XWD files to Netpbm and
// Netpbm files to XWD through the module's entry points, and prints one report line per file
// that names everything the module handed over (header facts, statuses, palette and row bytes
// as hashes), so that the two builds' outputs and reports can be compared byte for byte.
//
//   filterhost make KIND WIDTH HEIGHT OUT.ppm      KIND: 2, 16, 256 (colours) or rgb
//   filterhost load IN.xwd OUT.ppm|OUT.pam         one file; fails unless the load succeeds
//   filterhost convert OUTDIR IN.xwd...            OUTDIR/<name>.ppm and .pam of each file
//   filterhost save IN.ppm OUT.xwd x11|x10 BITS [bottomup]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "module_entries.h"
#include "xwdfilter/kernel_extras.h"
#include "xwdfilter/xwdfilter.h"

namespace {

platform_test::ModuleEntries g_module;

constexpr int32_t kCallbackContext = 0x1234;
constexpr int32_t kCallbackValue = 0x5678;
constexpr int32_t kHostParam1 = 17;
constexpr int32_t kHostParam2 = -23;

// ---- files and Netpbm ----------------------------------------------------------------------

struct Image {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgb;  // width x height x 3, rows top to bottom
};

bool readBytes(const std::string& path, std::vector<uint8_t>& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    out.clear();
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

bool writeBytes(const std::string& path, const std::string& header, const std::vector<uint8_t>& body) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size();
    ok = ok && std::fwrite(body.data(), 1, body.size(), f) == body.size();
    return std::fclose(f) == 0 && ok;
}

bool writePpm(const std::string& path, const Image& image) {
    const std::string header = "P6\n" + std::to_string(image.width) + " " +
                               std::to_string(image.height) + "\n255\n";
    return writeBytes(path, header, image.rgb);
}

// GRAYSCALE when every pixel is grey, RGB otherwise.
bool writePam(const std::string& path, const Image& image) {
    bool grey = true;
    for (size_t i = 0; grey && i < image.rgb.size(); i += 3)
        grey = image.rgb[i] == image.rgb[i + 1] && image.rgb[i] == image.rgb[i + 2];
    std::vector<uint8_t> body;
    if (grey) {
        for (size_t i = 0; i < image.rgb.size(); i += 3) body.push_back(image.rgb[i]);
    } else {
        body = image.rgb;
    }
    const std::string header = "P7\nWIDTH " + std::to_string(image.width) + "\nHEIGHT " +
                               std::to_string(image.height) + "\nDEPTH " + (grey ? "1" : "3") +
                               "\nMAXVAL 255\nTUPLTYPE " + (grey ? "GRAYSCALE" : "RGB") +
                               "\nENDHDR\n";
    return writeBytes(path, header, body);
}

bool writeNetpbm(const std::string& path, const Image& image) {
    const bool pam = path.size() > 4 && path.compare(path.size() - 4, 4, ".pam") == 0;
    return pam ? writePam(path, image) : writePpm(path, image);
}

// P5 or P6 with a maxval of 255.
bool parseNetpbm(const std::vector<uint8_t>& data, Image& image, std::string& error) {
    size_t pos = 0;
    auto token = [&]() {
        std::string t;
        while (pos < data.size()) {
            if (data[pos] == '#') {
                while (pos < data.size() && data[pos] != '\n') ++pos;
            } else if (data[pos] == ' ' || data[pos] == '\t' || data[pos] == '\r' || data[pos] == '\n') {
                ++pos;
            } else {
                break;
            }
        }
        while (pos < data.size() && data[pos] > ' ') t.push_back(char(data[pos++]));
        return t;
    };
    const std::string magic = token();
    if (magic != "P5" && magic != "P6") {
        error = "not a binary PGM or PPM";
        return false;
    }
    const long width = std::strtol(token().c_str(), nullptr, 10);
    const long height = std::strtol(token().c_str(), nullptr, 10);
    const long maxval = std::strtol(token().c_str(), nullptr, 10);
    ++pos;  // the one whitespace byte before the samples
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535 || maxval != 255) {
        error = "unsupported size or maxval";
        return false;
    }
    const size_t channels = magic == "P6" ? 3 : 1;
    const size_t samples = size_t(width) * size_t(height) * channels;
    if (pos > data.size() || data.size() - pos < samples) {
        error = "samples missing";
        return false;
    }
    image.width = int32_t(width);
    image.height = int32_t(height);
    image.rgb.clear();
    for (size_t i = 0; i < samples; i += channels)
        for (size_t c = 0; c < 3; ++c) image.rgb.push_back(data[pos + i + (channels == 3 ? c : 0)]);
    return true;
}

uint32_t fnv1a(const uint8_t* data, size_t size, uint32_t hash = 2166136261u) {
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
    return hash;
}

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// ---- loading ---------------------------------------------------------------------------

struct Loaded {
    int32_t infoStatus = 0;
    int32_t status = 0;
    ImageInfo info{};
    int32_t paletteCount = -1;     // -1: no palette
    std::vector<uint8_t> palette;  // blue, green, red, fourth byte per entry
    std::vector<std::vector<uint8_t>> rows;
    std::string protocol;  // violations of the row protocol seen, empty when none
};

uint32_t rowBytes(const ImageInfo& info) {
    return uint32_t((uint64_t(uint32_t(info.width)) * uint32_t(info.bitsPerPixel) + 7) / 8);
}

int32_t onRow(int32_t context, HostBitmap* bitmap, uint8_t* row, int32_t flags, int32_t index,
              int32_t count, int32_t value) {
    Loaded& r = *static_cast<Loaded*>(bitmap->hostData[0]);
    const int32_t expected = ROW_FLAGS_BASE | (index == 0 ? ROW_FLAG_FIRST : 0) |
                             (index == r.info.height - 1 ? ROW_FLAG_LAST : 0);
    if (context != kCallbackContext || value != kCallbackValue || count != 1 ||
        index != int32_t(r.rows.size()) || flags != expected || row == nullptr) {
        if (r.protocol.empty())
            r.protocol = "row " + std::to_string(index) + " flags " + std::to_string(flags) +
                         " count " + std::to_string(count);
        return -100;
    }
    if (index >= r.info.height) {
        r.protocol = "row past the announced height";
        return -100;
    }
    r.rows.emplace_back(row, row + rowBytes(r.info));
    return 1;
}

Loaded loadXwd(const std::string& path) {
    Loaded r;
    const int32_t file = krnOpen(path.c_str(), KRN_OPEN_READ_FLAGS, KRN_OPEN_READ_PERMISSION);
    if (file < 0) {
        r.infoStatus = r.status = STATUS_OPEN_FAILED;
        return r;
    }
    InfoRequest infoRequest{};
    infoRequest.fileHandle = file;
    infoRequest.info = &r.info;
    r.infoStatus = g_module.info(&infoRequest);
    krnClose(file);
    if (r.infoStatus != STATUS_SUCCESS) return r;
    if (r.info.width <= 0 || r.info.height <= 0 ||
        int64_t(r.info.width) * r.info.height > (int64_t(1) << 26)) {
        r.protocol = "announced size out of range";
        return r;
    }

    HostBitmap bitmap{};
    bitmap.height = r.info.height;
    bitmap.bitsPerPixel = r.info.bitsPerPixel;
    bitmap.hostData[0] = &r;
    LoadRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &bitmap;
    request.rowCallback = onRow;
    request.callbackValue = kCallbackValue;
    request.callbackContext = kCallbackContext;
    r.status = g_module.load(&request);
    if (bitmap.palette != nullptr) {
        r.palette.assign(256 * 4, 0);
        r.paletteCount = krnPaletteEntries(bitmap.palette, r.palette.data());
        r.palette.resize(size_t(r.paletteCount < 0 ? 0 : r.paletteCount) * 4);
        krnPaletteFree(bitmap.palette);
    }
    return r;
}

uint32_t pixelValue(const std::vector<uint8_t>& row, int32_t x, int32_t bits) {
    uint32_t v = 0;
    for (int32_t k = 0; k < bits; ++k) {
        const uint64_t bit = uint64_t(x) * uint64_t(bits) + uint64_t(k);
        v = (v << 1) | ((row[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    return v;
}

Image toImage(const Loaded& r) {
    Image image;
    image.width = r.info.width;
    image.height = int32_t(r.rows.size());
    const int32_t bits = r.info.bitsPerPixel;
    for (const auto& row : r.rows)
        for (int32_t x = 0; x < image.width; ++x) {
            uint8_t rgb[3] = {0, 0, 0};
            if (bits > 8) {
                const uint8_t* p = row.data() + 4 * size_t(x);
                rgb[0] = p[2], rgb[1] = p[1], rgb[2] = p[0];
            } else {
                const uint32_t v = pixelValue(row, x, bits);
                if (v < uint32_t(r.palette.size() / 4)) {
                    rgb[0] = r.palette[4 * v + 2], rgb[1] = r.palette[4 * v + 1],
                    rgb[2] = r.palette[4 * v];
                }
            }
            image.rgb.insert(image.rgb.end(), rgb, rgb + 3);
        }
    return image;
}

std::string loadReport(const std::string& path, const Loaded& r) {
    uint32_t rowHash = 2166136261u;
    for (const auto& row : r.rows) rowHash = fnv1a(row.data(), row.size(), rowHash);
    char compression[sizeof r.info.compression + 1] = {};
    std::memcpy(compression, r.info.compression, sizeof r.info.compression);
    std::string line = baseName(path) + " info=" + std::to_string(r.infoStatus);
    if (r.infoStatus == STATUS_SUCCESS)
        line += " format=" + std::to_string(r.info.format) + " size=" +
                std::to_string(r.info.width) + "x" + std::to_string(r.info.height) +
                " bits=" + std::to_string(r.info.bitsPerPixel) + " data=" +
                std::to_string(r.info.dataSize) + " compression=" + compression + " fixed=" +
                std::to_string(r.info.fixedZero) + "/" + std::to_string(r.info.fixedOne) +
                " load=" + std::to_string(r.status) + " palette=" +
                std::to_string(r.paletteCount) + ":" + hex(fnv1a(r.palette.data(), r.palette.size())) +
                " rows=" + std::to_string(r.rows.size()) + ":" + hex(rowHash);
    if (!r.protocol.empty()) line += " PROTOCOL: " + r.protocol;
    return line;
}

bool complete(const Loaded& r) {
    return r.infoStatus == STATUS_SUCCESS && r.status == STATUS_SUCCESS && r.protocol.empty() &&
           int32_t(r.rows.size()) == r.info.height;
}

int commandLoad(const std::string& in, const std::string& out) {
    const Loaded r = loadXwd(in);
    std::printf("%s\n", loadReport(in, r).c_str());
    if (!complete(r)) return 1;
    if (!writeNetpbm(out, toImage(r))) {
        std::fprintf(stderr, "filterhost: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}

// Files that do not load are reported, not fatal: their statuses are compared like the rest.
int commandConvert(const std::string& dir, const std::vector<std::string>& files) {
    int result = 0;
    for (const auto& in : files) {
        const Loaded r = loadXwd(in);
        std::printf("%s\n", loadReport(in, r).c_str());
        if (!r.protocol.empty()) result = 1;
        if (!complete(r)) continue;
        const Image image = toImage(r);
        const std::string stem = dir + "/" + baseName(in);
        if (!writePpm(stem + ".ppm", image) || !writePam(stem + ".pam", image)) {
            std::fprintf(stderr, "filterhost: cannot write %s.ppm/.pam\n", stem.c_str());
            result = 1;
        }
    }
    return result;
}

// ---- saving ----------------------------------------------------------------------------

struct SaveState {
    const Image* image = nullptr;
    SaveRequest* request = nullptr;
    bool bottomUp = false;
    std::vector<uint32_t> palette;  // 0xRRGGBB in order of first use; empty for many colours
    std::vector<uint8_t> indices;   // width x height, when the palette holds every colour
    ConvertedImage converted{};
    ColourTable colours{};
    std::vector<uint8_t> rowBuffer;
    int32_t depth = 0;
    int32_t converts = 0, rowsServed = 0, releases = 0;
    int32_t nextRow = 0;
    std::string protocol;
    void violation(const std::string& what) {
        if (protocol.empty()) protocol = what;
    }
};

SaveState& stateOf(HostBitmap* bitmap) { return *static_cast<SaveState*>(bitmap->hostData[0]); }

int32_t convertRoutine(HostBitmap* bitmap, ConvertedImage** image, int32_t bitsPerPixel,
                       uint32_t* flags, uint8_t** rowBuffer, int32_t rowCount, int32_t hostParam1,
                       int32_t hostParam2, ColourTable** colours) {
    SaveState& s = stateOf(bitmap);
    ++s.converts;
    if (flags != &s.request->flags) s.violation("convert: flags is not the request's own");
    if (rowCount != 1 || hostParam1 != kHostParam1 || hostParam2 != kHostParam2)
        s.violation("convert: arguments");
    if (*image != nullptr || *rowBuffer != nullptr || *colours != nullptr)
        s.violation("convert: outputs not null on entry");
    const bool fits = !s.indices.empty() && bitsPerPixel <= 8 &&
                      s.palette.size() <= (size_t(1) << bitsPerPixel);
    if (!(bitsPerPixel == 32 || (bitsPerPixel <= 8 && fits))) return STATUS_BAD_BITS_PER_PIXEL;
    s.depth = bitsPerPixel;
    s.converted = ConvertedImage{};
    s.converted.width = s.image->width;
    s.converted.height = s.image->height;
    s.converted.bytesPerLine = int32_t(((int64_t(s.image->width) * bitsPerPixel + 31) / 32) * 4);
    s.rowBuffer.assign(size_t(s.converted.bytesPerLine), 0);
    s.colours = ColourTable{};
    for (size_t i = 0; i < s.palette.size(); ++i) {
        s.colours.entries[i][0] = uint8_t(s.palette[i]);
        s.colours.entries[i][1] = uint8_t(s.palette[i] >> 8);
        s.colours.entries[i][2] = uint8_t(s.palette[i] >> 16);
    }
    *image = &s.converted;
    *rowBuffer = s.rowBuffer.data();
    *colours = &s.colours;
    return 1;
}

int32_t getRowRoutine(HostBitmap* bitmap, ConvertedImage* image, uint8_t* rowBuffer,
                      int32_t rowIndex, int32_t rowCount, uint32_t flags, int32_t hostParam1,
                      int32_t hostParam2, ColourTable* colours) {
    SaveState& s = stateOf(bitmap);
    ++s.rowsServed;
    if (image != &s.converted || rowBuffer != s.rowBuffer.data() || colours != &s.colours)
        s.violation("getRow: pointers");
    if (rowCount != 1 || hostParam1 != kHostParam1 || hostParam2 != kHostParam2 ||
        (flags & SAVE_FLAG_CONVERTED) == 0)
        s.violation("getRow: arguments");
    if (rowIndex != s.nextRow || rowIndex < 0 || rowIndex >= s.image->height) {
        s.violation("getRow: row " + std::to_string(rowIndex) + " out of order");
        return -100;
    }
    s.nextRow += s.bottomUp ? -1 : 1;
    // Storage row rowIndex of the host's bitmap: the picture's row from the top, or from the
    // bottom for a bitmap kept bottom row first.
    const int32_t y = s.bottomUp ? s.image->height - 1 - rowIndex : rowIndex;
    const int32_t w = s.image->width;
    std::memset(rowBuffer, 0, s.rowBuffer.size());
    if (s.depth == 32) {
        const uint8_t* src = s.image->rgb.data() + size_t(y) * size_t(w) * 3;
        for (int32_t x = 0; x < w; ++x) {
            rowBuffer[4 * x] = src[3 * x + 2];
            rowBuffer[4 * x + 1] = src[3 * x + 1];
            rowBuffer[4 * x + 2] = src[3 * x];
        }
    } else {
        const uint8_t* src = s.indices.data() + size_t(y) * size_t(w);
        for (int32_t x = 0; x < w; ++x)
            for (int32_t k = 0; k < s.depth; ++k) {
                const uint64_t bit = uint64_t(x) * uint64_t(s.depth) + uint64_t(k);
                if ((src[x] >> (s.depth - 1 - k)) & 1u) rowBuffer[bit / 8] |= uint8_t(0x80u >> (bit % 8));
            }
    }
    return 1;
}

int32_t releaseRoutine(HostBitmap* bitmap, ConvertedImage** image, uint32_t* flags,
                       uint8_t** rowBuffer, ColourTable** colours) {
    SaveState& s = stateOf(bitmap);
    ++s.releases;
    if (flags != &s.request->flags) s.violation("release: flags is not the request's own");
    *image = nullptr;
    *rowBuffer = nullptr;
    *colours = nullptr;
    s.rowBuffer.clear();
    return 1;
}

int commandSave(const std::string& in, const std::string& out, const std::string& generation,
                int32_t bits, bool bottomUp) {
    std::vector<uint8_t> data;
    Image image;
    std::string error;
    if (!readBytes(in, data) || !parseNetpbm(data, image, error)) {
        std::fprintf(stderr, "filterhost: %s: %s\n", in.c_str(), error.empty() ? "cannot read" : error.c_str());
        return 1;
    }
    if (generation != "x11" && generation != "x10") {
        std::fprintf(stderr, "filterhost: generation is x11 or x10\n");
        return 2;
    }
    SaveState s;
    s.image = &image;
    s.bottomUp = bottomUp;
    s.indices.reserve(size_t(image.width) * size_t(image.height));
    for (size_t i = 0; i < image.rgb.size() && s.palette.size() <= 256; i += 3) {
        const uint32_t key = uint32_t(image.rgb[i]) << 16 | uint32_t(image.rgb[i + 1]) << 8 | image.rgb[i + 2];
        size_t index = 0;
        while (index < s.palette.size() && s.palette[index] != key) ++index;
        if (index == s.palette.size()) s.palette.push_back(key);
        s.indices.push_back(uint8_t(index));
    }
    if (s.palette.size() > 256) {
        s.palette.clear();
        s.indices.clear();
    }
    s.nextRow = bottomUp ? image.height - 1 : 0;

    HostBitmap bitmap{};
    bitmap.height = image.height;
    bitmap.bitsPerPixel = s.indices.empty() ? 32 : 8;
    bitmap.rowOrder = bottomUp ? ROW_ORDER_BOTTOM_UP : 0;
    bitmap.hostData[0] = &s;
    SaveRequest request{};
    request.fileName = out.c_str();
    request.bitmap = &bitmap;
    request.bitsPerPixel = bits;
    request.format = generation == "x11" ? FORMAT_XWD_X11 : FORMAT_XWD_X10;
    request.hostParam1 = kHostParam1;
    request.hostParam2 = kHostParam2;
    request.convert = convertRoutine;
    request.release = releaseRoutine;
    request.getRow = getRowRoutine;
    s.request = &request;
    const int32_t status = g_module.save(&request);

    std::vector<uint8_t> written;
    const uint32_t fileHash = readBytes(out, written) ? fnv1a(written.data(), written.size()) : 0;
    std::string line = baseName(out) + " save=" + std::to_string(status) + " depth=" +
                       std::to_string(s.depth) + " converts=" + std::to_string(s.converts) +
                       " rows=" + std::to_string(s.rowsServed) + " releases=" +
                       std::to_string(s.releases) + " flags=" + hex(request.flags) + " file=" +
                       std::to_string(written.size()) + ":" + hex(fileHash);
    if (!s.protocol.empty()) line += " PROTOCOL: " + s.protocol;
    std::printf("%s\n", line.c_str());
    const bool ok = status == STATUS_SUCCESS && s.converts == 1 && s.releases == 1 &&
                    s.rowsServed == image.height && s.protocol.empty();
    return ok ? 0 : 1;
}

// ---- test pictures ---------------------------------------------------------------------

int commandMake(const std::string& kind, int32_t width, int32_t height, const std::string& out) {
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096) return 2;
    Image image;
    image.width = width;
    image.height = height;
    const int colours = kind == "rgb" ? 0 : std::atoi(kind.c_str());
    if (kind != "rgb" && (colours < 2 || colours > 256)) return 2;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t rgb[3];
            if (colours == 0) {
                rgb[0] = uint8_t(x * 255 / (width > 1 ? width - 1 : 1));
                rgb[1] = uint8_t(y * 255 / (height > 1 ? height - 1 : 1));
                rgb[2] = uint8_t((x * 7) ^ (y * 13));
            } else {
                // Every index in use; colour i is distinct by its red component.
                const uint32_t i = uint32_t(x + y * width) % uint32_t(colours);
                rgb[0] = uint8_t(i * 255 / uint32_t(colours - 1));
                rgb[1] = uint8_t(i * 91 + 5);
                rgb[2] = uint8_t(i * 53 + 200);
            }
            image.rgb.insert(image.rgb.end(), rgb, rgb + 3);
        }
    return writePpm(out, image) ? 0 : 1;
}

int usage() {
    std::fprintf(stderr,
                 "usage: filterhost make KIND WIDTH HEIGHT OUT.ppm\n"
                 "       filterhost load IN.xwd OUT.ppm|OUT.pam\n"
                 "       filterhost convert OUTDIR IN.xwd...\n"
                 "       filterhost save IN.ppm OUT.xwd x11|x10 BITS [bottomup]\n");
    return 2;
}

bool openTheModule() {
    std::string error;
    const char* override = std::getenv("XWDFILTER_MODULE");
    const std::string path = override != nullptr && *override != '\0'
                                 ? std::string(override)
                                 : platform_test::besideExecutable(platform_test::moduleFileName());
    if (platform_test::openModule(path, g_module, error)) return true;
    std::fprintf(stderr, "filterhost: %s\n", error.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    // Reports end lines with \n alone on every platform.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return usage();
    const std::string& command = args[0];
    if (command == "make" && args.size() == 5)
        return commandMake(args[1], std::atoi(args[2].c_str()), std::atoi(args[3].c_str()), args[4]);
    if (!openTheModule()) return 1;
    int result = 2;
    if (command == "load" && args.size() == 3) {
        result = commandLoad(args[1], args[2]);
    } else if (command == "convert" && args.size() >= 3) {
        result = commandConvert(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    } else if (command == "save" && (args.size() == 5 || (args.size() == 6 && args[5] == "bottomup"))) {
        result = commandSave(args[1], args[2], args[3], std::atoi(args[4].c_str()), args.size() == 6);
    } else {
        return usage();
    }
    std::fflush(stdout);
    return result;
}
