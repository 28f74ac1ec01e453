// The libvips module (vips-xwd.so) as vips's users meet it: the vips, vipsheader and
// vipsthumbnail programs of Debian's libvips-tools, loading the module from a private VIPSHOME
// beside the system's ImageMagick module. References come from the corpus (other decoders),
// from ImageMagick and from pictures made here; written files are read back by xwdtool and
// ImageMagick.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "corpus_table.h"
#include "environment.h"
#include "xwd_builder.h"

namespace {

using testing_xwd::Bytes;
using testing_xwd::env;
using testing_xwd::NetpbmRgb;


struct Ran {
    int exit = -1;
    std::string output;  // standard output and error together
};

// `command` through the shell, with what it printed.
Ran run(const std::string& command) {
    Ran result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    const int status = pclose(pipe);
    result.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string shellQuoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A folder of its own for each test, removed at the end.
class TempDir {
public:
    TempDir() {
        std::string pattern = (env("TMPDIR").empty() ? std::string("/tmp") : env("TMPDIR")) +
                              "/vips-xwd-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) != nullptr) path_ = name.data();
    }
    ~TempDir() {
        if (!path_.empty()) run("rm -rf " + shellQuoted(path_));
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    bool ok() const { return !path_.empty(); }

private:
    std::string path_;
};

// The module folder a libvips with prefix `home` searches, from its own account
// (G_MESSAGES_DEBUG=VIPS): 8.14 takes VIPSHOME as its prefix and looks in
// <prefix>/<last part of its libdir>/vips-modules-<major>.<minor>.
std::string moduleFolderFor(const std::string& home) {
    const std::string prefix = home.empty() ? "env -u VIPSHOME" : "VIPSHOME=" + shellQuoted(home);
    const Ran r = run(prefix + " G_MESSAGES_DEBUG=VIPS vips --version");
    std::smatch m;
    const std::regex searching("searching \"([^\"]*/vips-modules-[0-9.]+)\"");
    return std::regex_search(r.output, m, searching) ? m[1].str() : std::string();
}

// Sets VIPSHOME to a folder whose module folder holds our module and the system's modules
// (ImageMagick's among them, which reads X11 files too), for every test of the program.
class VipsHome : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(home_.ok());
        const std::string module = env("XWD_VIPS_MODULE");
        ASSERT_FALSE(module.empty()) << "XWD_VIPS_MODULE does not name the built vips-xwd.so";
        const std::string system = moduleFolderFor("");
        ASSERT_FALSE(system.empty()) << "vips does not say where it looks for modules";
        const std::string ours = moduleFolderFor(home_ / "");
        ASSERT_FALSE(ours.empty()) << "vips with VIPSHOME does not say where it looks";
        ASSERT_EQ(run("mkdir -p " + shellQuoted(ours)).exit, 0);
        ASSERT_EQ(run("ln -s " + shellQuoted(module) + " " + shellQuoted(ours + "/vips-xwd.so")).exit, 0);
        const std::string magick = system + "/vips-magick.so";
        ASSERT_EQ(access(magick.c_str(), R_OK), 0) << "no " << magick << " (Debian libvips42)";
        ASSERT_EQ(run("ln -s " + shellQuoted(magick) + " " + shellQuoted(ours + "/vips-magick.so")).exit, 0);
        setenv("VIPSHOME", (home_ / "").c_str(), 1);
    }

private:
    TempDir home_;
};

const ::testing::Environment* const vipsHome =
    ::testing::AddGlobalTestEnvironment(new VipsHome);

int worstDifference(const NetpbmRgb& a, const NetpbmRgb& b) {
    if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size()) return 256;
    int worst = 0;
    for (size_t i = 0; i < a.rgb.size(); ++i)
        worst = std::max(worst, std::abs(int(a.rgb[i]) - int(b.rgb[i])));
    return worst;
}

std::string corpus(const std::string& file) { return env("XWD_CORPUS_DIR") + "/" + file; }

// The loader vipsheader reports for the file `source` (quoted).
std::string loaderOf(const std::string& source) {
    Ran r = run("vipsheader -f vips-loader " + source);
    while (!r.output.empty() && r.output.back() == '\n') r.output.pop_back();
    return r.exit == 0 ? r.output : "failed: " + r.output;
}

// ---- the module as vips lists it ---------------------------------------------------------

TEST(Module, VipsListsEveryClass) {
    const Ran r = run("vips -l foreign");
    ASSERT_EQ(r.exit, 0) << r.output;
    for (const char* nickname : {"(xwdload)", "(xwdload_buffer)", "(xwdload_source)", "(xwdsave)",
                                 "(xwdsave_buffer)", "(xwdsave_target)"})
        EXPECT_NE(r.output.find(nickname), std::string::npos) << nickname << " missing:\n"
                                                             << r.output;
}

TEST(Module, OursReadsXwdAheadOfImageMagick) {
    // Both generations by content, under names that say nothing; ImageMagick's loader is loaded
    // too and would take X11 files.
    TempDir dir;
    for (const char* file : {"xvfb/xvfb_d24_small.xwd", "x10/x10_z8_pal16.xwd"}) {
        const std::string copy = dir / "picture.data";
        ASSERT_EQ(run("cp " + shellQuoted(corpus(file)) + " " + shellQuoted(copy)).exit, 0) << file;
        EXPECT_EQ(loaderOf(shellQuoted(copy)), "xwdload") << file;
    }
}

// ---- reading -------------------------------------------------------------------------------

TEST(Corpus, EveryFileCopiesToItsReference) {
    const testing_xwd::CorpusTable table = testing_xwd::readCorpusTable(env("XWD_CORPUS_DIR"));
    ASSERT_TRUE(table.opened) << "no corpus table in XWD_CORPUS_DIR=" << env("XWD_CORPUS_DIR");
    for (const auto& line : table.malformed) ADD_FAILURE() << "malformed corpus line: " << line;
    ASSERT_FALSE(table.cases.empty());
    TempDir dir;
    const std::string out = dir / "out.ppm";
    for (const auto& c : table.cases) {
        SCOPED_TRACE(c.file);
        const Ran r = run("vips copy " + shellQuoted(corpus(c.file)) + " " + shellQuoted(out));
        if (c.status != 1) {
            // The one failure the corpus holds is a file cut short.
            EXPECT_EQ(c.status, -7) << "unknown expected status";
            EXPECT_EQ(r.exit, 1) << r.output;
            EXPECT_NE(r.output.find("xwdload: " + corpus(c.file) + ": file ends early"),
                      std::string::npos)
                << r.output;
            continue;
        }
        ASSERT_EQ(r.exit, 0) << r.output;
        if (c.reference == "-") continue;
        const NetpbmRgb want = testing_xwd::readNetpbmRgb(corpus(c.reference));
        ASSERT_TRUE(want.ok) << c.reference;
        const NetpbmRgb got = testing_xwd::readNetpbmRgb(out);
        ASSERT_TRUE(got.ok) << "vips wrote no readable PPM";
        EXPECT_LE(worstDifference(got, want), c.tolerance);
    }
}

TEST(Corpus, GreyFilesAreOneBandAndColourFilesThree) {
    // name, bands and interpretation as vipsheader reports them
    struct Case {
        const char* file;
        const char* header;
    };
    const Case cases[] = {
        {"peers/pnmtoxwd_gray.xwd", "1 band, b-w"},
        {"peers/pnmtoxwd_bw.xwd", "1 band, b-w"},
        {"peers/pnmtoxwd_pal214.xwd", "3 bands, srgb"},
        {"xvfb/xvfb_d24_small.xwd", "3 bands, srgb"},
    };
    for (const Case& c : cases) {
        const Ran r = run("vipsheader " + shellQuoted(corpus(c.file)));
        EXPECT_EQ(r.exit, 0) << r.output;
        EXPECT_NE(r.output.find(std::string("uchar, ") + c.header + ", xwdload"),
                  std::string::npos)
            << c.file << ": " << r.output;
    }
}

TEST(Stdin, APipeIsReadThroughTheSourceLoader) {
    TempDir dir;
    const testing_xwd::CorpusTable table = testing_xwd::readCorpusTable(env("XWD_CORPUS_DIR"));
    for (const char* file : {"xvfb/xvfb_d24_small.xwd", "x10/x10_z8_pal16.xwd"}) {
        SCOPED_TRACE(file);
        const testing_xwd::CorpusCase* entry = nullptr;
        for (const auto& c : table.cases)
            if (c.file == file) entry = &c;
        ASSERT_NE(entry, nullptr) << "not in the corpus table";
        ASSERT_NE(entry->reference, "-");
        const std::string out = dir / "piped.ppm";
        const Ran r = run("cat " + shellQuoted(corpus(file)) + " | vips copy stdin " + shellQuoted(out));
        ASSERT_EQ(r.exit, 0) << r.output;
        const NetpbmRgb want = testing_xwd::readNetpbmRgb(corpus(entry->reference));
        EXPECT_LE(worstDifference(testing_xwd::readNetpbmRgb(out), want), entry->tolerance);
        const Ran loader = run("cat " + shellQuoted(corpus(file)) + " | vipsheader -f vips-loader stdin");
        EXPECT_EQ(loader.output, "xwdload_source\n") << "exit " << loader.exit;
    }
}

// ---- damaged and hostile files ------------------------------------------------------------

Bytes shotBytes() { return testing_xwd::readFile(corpus("xvfb/xvfb_d24_small.xwd")); }

// A 24-bit TrueColor header of `width` x `height` with `bpp` bits per pixel.
Bytes colourHeader(uint32_t width, uint32_t height, uint32_t bpp = 32) {
    testing_xwd::X11Fields f;
    f.pixmap_depth = 24;
    f.pixmap_width = f.window_width = width;
    f.pixmap_height = f.window_height = height;
    f.bitmap_unit = 32;
    f.bitmap_pad = 32;
    f.bits_per_pixel = bpp;
    f.bytes_per_line = uint32_t((uint64_t(width) * bpp + 31) / 32 * 4);
    f.visual_class = 4;
    f.red_mask = 0xFF0000;
    f.green_mask = 0xFF00;
    f.blue_mask = 0xFF;
    return testing_xwd::x11Header(f);
}

Bytes withPixels(Bytes head, size_t count) {
    head.resize(head.size() + count);
    return head;
}

TEST(Hostile, RefusedWithOurWordsAndExitStatusOne) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* words;  // after "<nickname>: <input>: "
        bool piped;         // also sent through a pipe (files with an XWD signature)
    };
    const Bytes shot = shotBytes();
    ASSERT_GT(shot.size(), 200u);
    const Bytes header = colourHeader(10, 10);
    const Case cases[] = {
        {"header cut", Bytes(header.begin(), header.begin() + 60), "file ends early", true},
        {"pixels cut", Bytes(shot.begin(), shot.begin() + shot.size() / 2), "file ends early",
         true},
        {"pixels missing", colourHeader(10, 10), "file ends early", true},
        {"2^32 pixels", colourHeader(65536, 65536), "image too large", true},
        {"bits per pixel 7 at depth 24", withPixels(colourHeader(10, 10, 7), 400),
         "not an XWD file or unsupported layout", true},
        {"not XWD but named .xwd", Bytes{'h', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l', 'd', '\n'},
         "not an XWD file", false},
    };
    TempDir dir;
    const std::string out = dir / "out.png";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir / "hostile.xwd";
        testing_xwd::writeFile(in, c.bytes);
        Ran r = run("vips copy " + shellQuoted(in) + " " + shellQuoted(out));
        EXPECT_EQ(r.exit, 1) << r.output;
        EXPECT_NE(r.output.find("xwdload: " + in + ": " + c.words), std::string::npos)
            << r.output;
        if (!c.piped) continue;
        r = run("cat " + shellQuoted(in) + " | vips copy stdin " + shellQuoted(out));
        EXPECT_EQ(r.exit, 1) << r.output;
        EXPECT_NE(r.output.find("xwdload_source: XWD data in memory: " + std::string(c.words)),
                  std::string::npos)
            << r.output;
    }
}

TEST(Hostile, ALargeImageIsDecodedOnlyWhenItsPixelsAreWanted) {
    // 4000 x 3000 pixels announced with 7 bits each: the header reads, the decode refuses.
    // vipsheader reads the header alone; a small image of the same kind is refused at once.
    TempDir dir;
    const std::string large = dir / "large.xwd";
    const Bytes head = colourHeader(4000, 3000, 7);
    ASSERT_TRUE(testing_xwd::writeLines(large, head, 3500, 3000,
                                        [](uint32_t, uint8_t* line, uint32_t n) {
                                            std::memset(line, 0x5A, n);
                                        }));
    Ran r = run("vipsheader " + shellQuoted(large));
    EXPECT_EQ(r.exit, 0) << r.output;
    EXPECT_NE(r.output.find("4000x3000 uchar, 3 bands, srgb, xwdload"), std::string::npos)
        << r.output;
    r = run("vips avg " + shellQuoted(large));
    EXPECT_EQ(r.exit, 1) << r.output;
    EXPECT_NE(r.output.find("xwdload: " + large + ": not an XWD file or unsupported layout"),
              std::string::npos)
        << r.output;
    const std::string small = dir / "small.xwd";
    testing_xwd::writeFile(small, withPixels(colourHeader(10, 10, 7), 400));
    r = run("vipsheader " + shellQuoted(small));
    EXPECT_EQ(r.exit, 1) << r.output;
}

// ---- a 4K screenshot -----------------------------------------------------------------------

TEST(Screenshot, FourKThroughAPipeAndThroughVipsthumbnail) {
    // A real 3840 x 2160 Xvfb screen, dumped with xwd -root; ImageMagick's decode of the same
    // dump is the reference, and vipsthumbnail must make of it exactly what it makes of the
    // PNG that ImageMagick wrote from the dump.
    TempDir dir;
    const std::string shot = dir / "shot.xwd", piped = dir / "piped.ppm";
    const std::string script =
        ". " + shellQuoted(env("XWD_XVFB_LIB")) +
        "; xvfb_start 24 3840x2160 || { echo \"$XVFB_ERROR\"; exit 1; }"
        "; export DISPLAY=$XVFB_DISPLAY"
        "; xsetroot -mod 13 7 -fg '#1e90ff' -bg '#ff7f11'"
        " && xwd -root -silent > " + shellQuoted(shot) +
        " && xwd -root -silent | vips copy stdin " + shellQuoted(piped) +
        "; rc=$?; xvfb_stop_all; exit $rc";
    Ran r = run("bash -c " + shellQuoted(script));
    ASSERT_EQ(r.exit, 0) << r.output;
    const std::string reference = dir / "reference.ppm", png = dir / "shot.png";
    ASSERT_EQ(run("convert " + shellQuoted(shot) + " " + shellQuoted(reference)).exit, 0);
    ASSERT_EQ(run("convert " + shellQuoted(shot) + " " + shellQuoted(png)).exit, 0);
    const NetpbmRgb want = testing_xwd::readNetpbmRgb(reference);
    ASSERT_TRUE(want.ok);
    ASSERT_EQ(want.width, 3840);
    ASSERT_EQ(want.height, 2160);
    EXPECT_EQ(worstDifference(testing_xwd::readNetpbmRgb(piped), want), 0);

    const std::string fromXwd = dir / "thumb-xwd.ppm", fromPng = dir / "thumb-png.ppm";
    r = run("vipsthumbnail " + shellQuoted(shot) + " --size 320 -o " + shellQuoted(fromXwd));
    ASSERT_EQ(r.exit, 0) << r.output;
    r = run("vipsthumbnail " + shellQuoted(png) + " --size 320 -o " + shellQuoted(fromPng));
    ASSERT_EQ(r.exit, 0) << r.output;
    const NetpbmRgb thumb = testing_xwd::readNetpbmRgb(fromXwd);
    ASSERT_TRUE(thumb.ok);
    EXPECT_EQ(thumb.width, 320);
    EXPECT_EQ(thumb.height, 180);
    EXPECT_EQ(worstDifference(thumb, testing_xwd::readNetpbmRgb(fromPng)), 0);
}

// ---- writing -------------------------------------------------------------------------------

// A 113 x 157 picture (prime sizes catch padding faults) of `colours` colours, or of grey
// levels when `grey`, as a binary PPM or PGM.
std::string writePicture(const std::string& path, int colours, bool grey) {
    const int w = 113, h = 157;
    std::string data = std::string(grey ? "P5" : "P6") + "\n113 157\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int i = (x * 7 + y * 13 + (x / 9) * (y / 11)) % colours;
            if (grey) {
                data += char(colours == 2 ? i * 255 : (i * 255) / (colours - 1));
            } else {
                data += char((i * 37) % 256);
                data += char((i * 101 + 17) % 256);
                data += char((i * 53 + 200) % 256);
            }
        }
    testing_xwd::writeFile(path, Bytes(data.begin(), data.end()));
    return path;
}

TEST(Save, ReadBackExactlyByXwdtoolAndImageMagick) {
    struct Case {
        const char* name;
        int colours;  // colours (or grey levels) of the picture; 0 for every colour
        bool grey;
        const char* options;
        const char* bits;      // what xwdtool info says of the file
        bool imagemagick;      // ImageMagick reads X11 files only
        bool toStandardOutput; // written through the target saver (vips copy IN .xwd > OUT)
    };
    const Case cases[] = {
        {"colour, default", 0, false, "", "X11, 113 x 157, 32 bits per pixel", true, false},
        {"colour to standard output", 0, false, "", "X11, 113 x 157, 32 bits per pixel", true,
         true},
        {"200 colours at 8 bits", 200, false, "[bitdepth=8]", "X11, 113 x 157, 8 bits per pixel",
         true, false},
        {"16 colours at 4 bits", 16, false, "[bitdepth=4]", "X11, 113 x 157, 4 bits per pixel",
         true, false},
        {"200 colours as X10", 200, false, "[x10]", "X10, 113 x 157, 8 bits per pixel", false,
         false},
        {"grey", 256, true, "", "X11, 113 x 157, 8 bits per pixel", true, false},
        {"two grey levels", 2, true, "", "X11, 113 x 157, 1 bits per pixel", true, false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source =
            writePicture(dir / (c.grey ? "in.pgm" : "in.ppm"), c.colours ? c.colours : 4096,
                         c.grey);
        const std::string xwd = dir / "out.xwd";
        const Ran saved = c.toStandardOutput
                              ? run("vips copy " + shellQuoted(source) + " .xwd > " + shellQuoted(xwd))
                              : run("vips copy " + shellQuoted(source) + " " + shellQuoted(xwd + c.options));
        ASSERT_EQ(saved.exit, 0) << saved.output;
        const Ran info = run(shellQuoted(env("XWDTOOL")) + " info " + shellQuoted(xwd));
        EXPECT_NE(info.output.find(c.bits), std::string::npos) << info.output;
        const NetpbmRgb want = testing_xwd::readNetpbmRgb(source);
        ASSERT_TRUE(want.ok);
        const std::string back = dir / "back.ppm";
        Ran r = run(shellQuoted(env("XWDTOOL")) + " convert -q " + shellQuoted(xwd) + " " + shellQuoted(back));
        ASSERT_EQ(r.exit, 0) << r.output;
        EXPECT_EQ(worstDifference(testing_xwd::readNetpbmRgb(back), want), 0) << "xwdtool";
        if (!c.imagemagick) continue;
        const std::string peer = dir / "peer.ppm";
        r = run("convert " + shellQuoted(xwd) + " " + shellQuoted(peer));
        ASSERT_EQ(r.exit, 0) << r.output;
        EXPECT_EQ(worstDifference(testing_xwd::readNetpbmRgb(peer), want), 0) << "ImageMagick";
    }
}

}  // namespace
