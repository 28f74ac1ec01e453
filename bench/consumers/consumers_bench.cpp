// The consumers against the module's own speed, on a 4K screenshot (3840 x 2160, X11 ZPixmap
// depth 24 in 32-bit pixels, x86 byte order: what X servers on PCs dump). Median wall time of
// each way to get the pixels, the file in the page cache:
//   module rows, copied once   fltLoad into a host bitmap, each row copied once (bench's
//                              loadIntoBitmap): the floor the consumers are held to
//   C API decode <layout>      xwdimage_open_file + xwdimage_decode_buffer into the caller's
//                              buffer (allocated and touched once, before the runs)
//   gdk-pixbuf                 gdk_pixbuf_new_from_file through our loader
//   Qt                         QImage::load through our plugin
// Pillow is timed by consumers_pillow.py; bench/consumers.sh runs both and prints the table.
// Usage: consumers_bench [RUNS] [FOLDER] [WAY]   (FOLDER holds the file, a fresh temporary one
// if empty; WAY a part of the names of the ways to time, all else)
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <xwdimage/xwdimage.h>

#include <QImage>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cases.h"
#include "host_side.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Way {
    Way(const char* name, std::function<bool()> body) : what(name), once(std::move(body)) {}
    const char* what;
    std::function<bool()> once;
    std::vector<double> ms;
};

// Every way once a round, RUNS rounds after three to warm caches and allocators: a change in
// the machine during the runs (other programs' memory traffic) falls on all ways alike, where
// timing one way after the other gave the first ways another machine than the last.
bool timeRounds(int runs, std::vector<Way>& ways) {
    for (int i = 0; i < runs + 3; ++i)
        for (Way& way : ways) {
            const auto start = Clock::now();
            if (!way.once()) return false;
            const double t =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (i >= 3) way.ms.push_back(t);
        }
    return true;
}

double median(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

bool decodeCapi(const std::string& path, xwdimage_layout layout, std::vector<uint8_t>& buffer,
                size_t stride) {
    xwdimage_image* img = nullptr;
    int st = xwdimage_open_file(path.c_str(), &img);
    if (st == XWDIMAGE_OK)
        st = xwdimage_decode_buffer(img, layout, buffer.data(), stride, buffer.size());
    if (st != XWDIMAGE_OK) std::fprintf(stderr, "C API: %s\n", xwdimage_message(img, st));
    xwdimage_close(img);
    return st == XWDIMAGE_OK;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 30;
    std::string folder = argc > 2 ? argv[2] : "";
    if (folder.empty()) {
        char pattern[] = "/tmp/xwd-consumers-XXXXXX";
        if (!mkdtemp(pattern)) return 1;
        folder = pattern;
    }
    // The plugins as the tests find them: the build's loaders cache and plugin folder.
    setenv("GDK_PIXBUF_MODULE_FILE", XWD_PIXBUF_CACHE, 1);
    setenv("QT_PLUGIN_PATH", XWD_QT_PLUGINS, 1);
    if (FILE* f = std::fopen(XWD_PIXBUF_CACHE, "r")) {
        std::fclose(f);
    } else {
        std::fprintf(stderr, "no %s: run ctest -R gdkpixbuf once to make the loaders cache\n",
                     XWD_PIXBUF_CACHE);
        return 1;
    }

    xwdbench::LoadCase shot;
    shot.name = "screenshot_3840x2160";
    shot.layout = xwdbench::Layout::Z32Lsb;
    shot.width = 3840;
    shot.height = 2160;
    xwdbench::prepareLoadCase(shot, folder);
    if (!xwdbench::writeLoadCase(shot)) {
        std::fprintf(stderr, "cannot write %s\n", shot.path.c_str());
        return 1;
    }
    const size_t w = shot.width, h = shot.height;
    std::vector<uint8_t> bitmap(size_t(shot.outStride) * h, 1);
    std::vector<uint8_t> buffer(w * 4 * h, 1);

    std::vector<Way> ways;
    ways.emplace_back("module rows, copied once",
                      [&] { return xwdbench::loadIntoBitmap(shot, bitmap.data()).status == 1; });
    ways.emplace_back("C API decode BGRA8",
                      [&] { return decodeCapi(shot.path, XWDIMAGE_BGRA8, buffer, w * 4); });
    ways.emplace_back("C API decode RGBA8",
                      [&] { return decodeCapi(shot.path, XWDIMAGE_RGBA8, buffer, w * 4); });
    ways.emplace_back("C API decode RGB8",
                      [&] { return decodeCapi(shot.path, XWDIMAGE_RGB8, buffer, w * 3); });
    ways.emplace_back("gdk-pixbuf new_from_file", [&] {
        GError* error = nullptr;
        GdkPixbuf* pb = gdk_pixbuf_new_from_file(shot.path.c_str(), &error);
        if (!pb) {
            std::fprintf(stderr, "gdk-pixbuf: %s\n", error ? error->message : "?");
            if (error) g_error_free(error);
            return false;
        }
        g_object_unref(pb);
        return true;
    });
    ways.emplace_back("Qt QImage::load", [&] {
        QImage image;
        if (!image.load(QString::fromStdString(shot.path), "xwd")) {
            std::fprintf(stderr, "Qt: cannot load %s\n", shot.path.c_str());
            return false;
        }
        return image.width() == int(w);
    });
    // A part of a way's name as the third argument times those ways alone (for perf).
    if (argc > 3)
        ways.erase(std::remove_if(ways.begin(), ways.end(),
                                  [&](const Way& way) { return !std::strstr(way.what, argv[3]); }),
                   ways.end());
    if (!timeRounds(runs, ways)) return 1;
    std::printf("file\t%s\nruns\t%d\n", shot.path.c_str(), runs);
    for (const Way& way : ways) std::printf("%s\t%.2f\n", way.what, median(way.ms));
    return 0;
}
