// xwdtool info: what the module says about each XWD file.
#include "info.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "options.h"
#include "xwdhost/host.h"

namespace xwdtool {
namespace {

using namespace xwdhost;

enum OptionId { kHelp, kModule, kJson };

const OptionSpec kModuleOption{kModule, "module", 0, true};
const OptionSpec kHelpOption{kHelp, "help", 'h', false};

std::string json(const std::string& s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else if (c < 0x80) {
            out += char(c);
        } else {  // UTF-8 passes through; a byte that starts no valid sequence becomes U+FFFD
            const size_t n = c >= 0xf0 && c < 0xf5 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
            bool valid = n > 0 && c < 0xf5 && i + n <= s.size();
            for (size_t k = 1; valid && k < n; ++k)
                valid = (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80;
            if (valid) {
                out.append(s, i, n);
                i += n - 1;
            } else {
                out += "\\ufffd";
            }
        }
    }
    return out + "\"";
}

std::string formatName(int32_t id) {
    return id == FORMAT_XWD_X11 ? "X11" : id == FORMAT_XWD_X10 ? "X10" : "unknown";
}

void printInfo(const std::string& file, const ImageInfo& inf, bool asJson) {
    const std::string compression(inf.compression, strnlen(inf.compression, sizeof inf.compression));
    if (asJson) {
        std::printf("{\"file\":%s,\"format\":\"%s\",\"formatId\":%d,\"width\":%d,\"height\":%d,"
                    "\"bitsPerPixel\":%d,\"dataSize\":%u,\"compression\":%s}\n",
                    json(file).c_str(), formatName(inf.format).c_str(), inf.format, inf.width,
                    inf.height, inf.bitsPerPixel, inf.dataSize, json(compression).c_str());
    } else {
        std::printf("%s: %s, %d x %d, %d bits per pixel, data size %u bytes, compression %s\n",
                    file.c_str(), formatName(inf.format).c_str(), inf.width, inf.height,
                    inf.bitsPerPixel, inf.dataSize, compression.c_str());
    }
}

}  // namespace

int runInfo(const std::vector<std::string>& args, size_t at) {
    bool asJson = false;
    OptionReader opts(args, at, {{kJson, "json", 0, false}, kHelpOption, kModuleOption});
    while (opts.next()) {
        switch (opts.id()) {
            case kJson: asJson = true; break;
            case kHelp: std::fputs(help().c_str(), stdout); return 0;
            case kModule: setModulePath(opts.value()); break;
        }
    }
    const std::vector<std::string>& files = opts.operands();
    if (files.empty()) usage("info needs a file");
    if (!moduleReady()) return 1;
    int rc = 0;
    for (const std::string& f : files) {
        ImageInfo inf{};
        Status st = info(f, inf);
        if (st.ok() && formatName(inf.format) == "unknown")
            st = Status::fail(STATUS_BAD_FORMAT, "module reports unknown format " + std::to_string(inf.format));
        if (!st.ok()) {
            std::fprintf(stderr, "%s\n", failure(f, st).c_str());
            rc = 1;
            continue;
        }
        printInfo(f, inf, asJson);
    }
    std::fflush(stdout);
    return rc;
}

}  // namespace xwdtool
