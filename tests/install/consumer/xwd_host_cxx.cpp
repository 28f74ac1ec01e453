// xwd_host_cxx: an XWD file to a PPM through the module, hosted by the reference host library
// (xwdfilter::host) as xwdtool hosts it. Usage: xwd_host_cxx MODULE IN.xwd OUT.ppm
#include <cstdio>

#include "xwdhost/host.h"
#include "xwdhost/imageio.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s MODULE IN.xwd OUT.ppm\n", argv[0]);
        return 2;
    }
    xwdhost::setModulePath(argv[1]);
    xwdhost::Bitmap bitmap;
    xwdhost::Status st = xwdhost::load(argv[2], bitmap);
    if (st.ok()) st = xwdhost::writeNetpbm(bitmap, xwdhost::FileType::Ppm, argv[3]);
    if (!st.ok()) {
        std::fprintf(stderr, "%s: %s\n", argv[2], xwdhost::describe(st).c_str());
        return 1;
    }
    return 0;
}
