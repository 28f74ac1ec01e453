// Writes the input files of the xwdtool tests into the folder given as argument.
#include <cstdio>
#include <filesystem>
#include <string>

#include "fixtures.h"
#include "xwdhost/host.h"
#include "xwdhost/imageio.h"

using namespace hosttest;
using xwdhost::FileType;

namespace {

bool put(const std::string& path, const std::vector<uint8_t>& bytes) {
    const xwdhost::Status st = xwdhost::writeFile(path, bytes);
    if (!st.ok()) std::fprintf(stderr, "%s: %s\n", path.c_str(), xwdhost::describe(st).c_str());
    return st.ok();
}

bool netpbm(const std::string& path, Kind kind, FileType type) {
    std::vector<uint8_t> bytes;
    return xwdhost::encodeNetpbm(makeImage(kind, 37, 19), type, bytes).ok() && put(path, bytes);
}

bool png(const std::string& path, Kind kind) {
    std::vector<uint8_t> bytes;
    return xwdhost::encodePng(makeImage(kind, 37, 19), bytes).ok() && put(path, bytes);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(dir + "/subdir", ec);
    const std::string old = "old contents\n";
    std::vector<uint8_t> c1;
    bool ok = xwdhost::encodeNetpbm(makeImage(Kind::Colour, 37, 19), FileType::Ppm, c1).ok() &&
              put(dir + "/c1.ppm", c1) && png(dir + "/c2.png", Kind::Colour) &&
              png(dir + "/pal.png", Kind::Palette16) &&
              netpbm(dir + "/bw.pbm", Kind::BlackWhite, FileType::Pbm) &&
              netpbm(dir + "/g.pgm", Kind::Grey, FileType::Pgm) &&
              put(dir + "/text.txt", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e', '\n'}) &&
              put(dir + "/cut.ppm", std::vector<uint8_t>(c1.begin(), c1.begin() + 40)) &&
              put(dir + "/existing.png", std::vector<uint8_t>(old.begin(), old.end())) &&
              put(dir + "/existing.ppm", std::vector<uint8_t>(old.begin(), old.end()));
    // XWD inputs come from the module itself: a whole one and one cut short in its pixels.
    const xwdhost::Status st =
        xwdhost::save(dir + "/img.xwd", makeImage(Kind::Colour, 37, 19), FORMAT_XWD_X11, 24);
    if (!st.ok()) std::fprintf(stderr, "img.xwd: %s\n", xwdhost::describe(st).c_str());
    std::vector<uint8_t> xwd;
    ok = ok && st.ok() && xwdhost::readFile(dir + "/img.xwd", xwd).ok() &&
         put(dir + "/cut.xwd", std::vector<uint8_t>(xwd.begin(), xwd.begin() + std::ptrdiff_t(xwd.size() * 2 / 3))) &&
         put(dir + "/we\"ird\\name.xwd", xwd);
    return ok ? 0 : 1;
}
