// xwdimage_convert_file and xwdimage_convert_memory against independent expectations: the
// corpus references made by peers, read back from our PNG through netpbm's pngtopnm and from
// our PPM as it stands; PNG pictures drawn by ImageMagick converted to XWD and read back by
// netpbm's xwdtopnm; failures with statuses and words chosen by hand.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support.h"
#include "xwdimage/xwdimage.h"

namespace {

using capitest::Rgb8;

// A fresh folder, removed with what is in it.
class TempDir {
public:
    // TMPDIR unset or empty falls back to /tmp. If mkdtemp fails, path_ stays empty, so a test can
    // tell by path().empty() before it writes anything.
    TempDir() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/capi-convert-XXXXXX";
        // mkdtemp replaces the X's in place, so it needs a writable array. The range copied from
        // the string has no terminating NUL, hence the push_back.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data())) path_ = name.data();
    }
    // names() returns its whole list before the first removal, so the folder is not read while it
    // changes. Only one level is cleared: rmdir fails if a test leaves a subfolder with files in
    // it.
    ~TempDir() {
        for (const std::string& f : names()) std::remove((path_ + "/" + f).c_str());
        rmdir(path_.c_str());
    }
    const std::string& path() const { return path_; }
    // The slash binds tighter than +, so "pngtopnm " + dir / "t1.png" needs no parentheses. A
    // member call on the result does, as in (dir / "cut.xwd").c_str().
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Lists hidden files too, so a temporary left by a conversion is counted. A folder that cannot
    // be opened gives an empty list, and readdir promises no order, so compare counts or sort
    // first.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        if (DIR* d = opendir(path_.c_str())) {
            while (dirent* e = readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
            closedir(d);
        }
        return out;
    }

private:
    // Empty when the folder could not be made; otherwise without a slash at its end.
    std::string path_;
};

// No image handle exists for a conversion, hence the null. The words tell of the failed call
// itself, such as its input's path, so ask for them before the next conversion.
std::string message(int status) { return xwdimage_message(nullptr, status); }

// ASSERT macros return without a value and cannot be used in a function that returns a picture. A
// parse error is therefore recorded and the caller goes on with whatever `out` holds.
Rgb8 netpbmOf(const std::vector<uint8_t>& bytes, const std::string& what) {
    Rgb8 out;
    std::string why;
    if (!capitest::parseNetpbm(bytes, out, why)) ADD_FAILURE() << what << ": " << why;
    return out;
}

// A peer's decode, as 8-bit RGB: `command` writes any Netpbm file to standard output.
Rgb8 peerDecode(const std::string& command) {
    bool ok = false;
    // ppmtoppm ends the pipeline so that grey and bitmap output also arrives as three-channel PPM,
    // whichever decoder ran before it.
    const std::vector<uint8_t> out = capitest::runCommand(command + " | ppmtoppm", ok);
    if (!ok) ADD_FAILURE() << "failed: " << command;
    return netpbmOf(out, command);
}

// Tests start from the library's own defaults and change single fields, so a field they do not
// mention never holds an indeterminate value.
xwdimage_convert_options defaults() {
    xwdimage_convert_options o;
    xwdimage_convert_options_init(&o);
    return o;
}

// ---- the corpus -----------------------------------------------------------------------------

TEST(Convert, EveryCorpusFileToPngAndPpmGivesItsReference) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    for (const auto& e : capitest::corpus()) {
        SCOPED_TRACE(e.file);
        const std::string input = capitest::corpusPath(e.file);
        const std::string png = dir / "out.png", ppm = dir / "out.ppm";
        // Both outputs go before each entry. Otherwise the previous entry's picture could pass for
        // this one's, and the check for an empty folder after a failure would not hold.
        std::remove(png.c_str());
        std::remove(ppm.c_str());
        const int st = xwdimage_convert_file(input.c_str(), png.c_str(), nullptr);
        // An entry with a status other than 1 is expected to fail as truncated and in no other
        // way. A corpus file that fails for another reason would need a branch of its own.
        if (e.status != 1) {
            EXPECT_EQ(st, XWDIMAGE_E_TRUNCATED) << message(st);
            EXPECT_NE(message(st).find(input + ": file ends early"), std::string::npos) << message(st);
            EXPECT_EQ(dir.names(), std::vector<std::string>{}) << "a failure leaves no output";
            continue;
        }
        ASSERT_EQ(st, XWDIMAGE_OK) << message(st);
        ASSERT_EQ(xwdimage_convert_file(input.c_str(), ppm.c_str(), nullptr), XWDIMAGE_OK);
        // A dash means that the entry has no reference picture: for it the test shows only that
        // both conversions succeed.
        if (e.reference == "-") continue;
        Rgb8 ref;
        std::string why;
        ASSERT_TRUE(capitest::parseNetpbm(capitest::readBytes(capitest::corpusPath(e.reference)), ref, why)) << why;
        // The PNG comes back through netpbm and the PPM through the tests' parser, so the
        // library's own readers take no part in judging its output.
        EXPECT_LE(capitest::largestDifference(peerDecode("pngtopnm " + png), ref), e.tolerance);
        EXPECT_LE(capitest::largestDifference(netpbmOf(capitest::readBytes(ppm), ppm), ref), e.tolerance);
    }
}

TEST(Convert, MemoryGivesThePicturesOfTheFileForm) {
    TempDir dir;
    const std::string input = capitest::corpusPath("xvfb/xvfb_d24_small.xwd");
    Rgb8 ref;
    std::string why;
    ASSERT_TRUE(capitest::parseNetpbm(capitest::readBytes(capitest::corpusPath("xvfb/xvfb_d24_small.im.ppm")), ref, why)) << why;
    const std::vector<uint8_t> xwd = capitest::readBytes(input);
    ASSERT_FALSE(xwd.empty());
    struct Case {
        int type;
        const char* name;
    } cases[] = {{XWDIMAGE_TYPE_PNG, "m.png"}, {XWDIMAGE_TYPE_PPM, "m.ppm"}, {XWDIMAGE_TYPE_PAM, "m.pam"},
                 {XWDIMAGE_TYPE_XWD, "m.xwd"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xwdimage_convert_options o = defaults();
        o.output_type = c.type;
        void* data = nullptr;
        size_t size = 0;
        const int st = xwdimage_convert_memory(xwd.data(), xwd.size(), &o, &data, &size);
        ASSERT_EQ(st, XWDIMAGE_OK) << message(st);
        const std::vector<uint8_t> bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        // The bytes are already copied, so the library's buffer is released here, before an ASSERT
        // below can leave the test early.
        xwdimage_free(data);
        ASSERT_TRUE(capitest::writeBytes(dir / c.name, bytes));
        // pamtopnm takes PPM as well as PAM, so one decoder serves both types.
        const std::string decoder = c.type == XWDIMAGE_TYPE_PNG   ? "pngtopnm "
                                    : c.type == XWDIMAGE_TYPE_XWD ? "xwdtopnm "
                                                                  : "pamtopnm ";
        EXPECT_EQ(capitest::largestDifference(peerDecode(decoder + dir / c.name), ref), 0);
        // The file form writes the same bytes.
        const std::string file = dir / (std::string("f") + c.name);
        // With null options the type comes from the extension of, for example, "fm.png". Equal
        // bytes thus also show that null options and initialised ones lead to the same output.
        ASSERT_EQ(xwdimage_convert_file(input.c_str(), file.c_str(), nullptr), XWDIMAGE_OK);
        EXPECT_EQ(capitest::readBytes(file), bytes);
    }
}

// ---- to XWD ---------------------------------------------------------------------------------

TEST(Convert, PngAndNetpbmToXwdReadBackByNetpbm) {
    TempDir dir;
    bool ok = false;
    // 113x157: rows of odd lengths; a gradient of many colours, and one of 5 greys.
    capitest::runCommand("convert -size 113x157 gradient:red-blue -depth 8 png24:" + dir / "colour.png", ok);
    ASSERT_TRUE(ok);
    // Five greys fit in the 16 values of a 4-bit index, which is why the 4-bit case below can
    // still demand an exact match.
    capitest::runCommand("convert -size 113x157 gradient:white-black -colors 5 -depth 8 " + dir / "grey.pgm", ok);
    ASSERT_TRUE(ok);
    struct Case {
        const char* input;
        int generation, bits;
    } cases[] = {{"colour.png", 0, 0}, {"colour.png", 11, 32}, {"colour.png", 11, 16}, {"grey.pgm", 0, 0},
                 {"grey.pgm", 11, 8}, {"grey.pgm", 11, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " X" + std::to_string(c.generation) + " " + std::to_string(c.bits));
        const std::string input = dir / c.input;
        // The expected picture is ImageMagick's reading of the input, so a mistake in the
        // library's PNG or Netpbm reader shows up as a difference too.
        const Rgb8 source = peerDecode("convert " + input + " ppm:-");
        xwdimage_convert_options o = defaults();
        o.generation = c.generation;
        o.bits_per_pixel = c.bits;
        const std::string xwd = dir / "out.xwd";
        const int st = xwdimage_convert_file(input.c_str(), xwd.c_str(), &o);
        ASSERT_EQ(st, XWDIMAGE_OK) << message(st);
        const Rgb8 back = peerDecode("xwdtopnm " + xwd + " 2>/dev/null");
        // 16 bits keep 5, 6 and 5 bits of red, green and blue.
        EXPECT_LE(capitest::largestDifference(back, source), c.bits == 16 ? 8 : 0);
    }
}

// ---- what the output becomes ------------------------------------------------------------------

TEST(Convert, OutputTypeFromTheNameOrTheOption) {
    TempDir dir;
    const std::string input = capitest::corpusPath("xvfb/xvfb_d24_small.xwd");
    struct Case {
        const char* name;
        int type;
        const char* magic;
    } cases[] = {{"a.PNG", 0, "\x89PNG"}, {"a.pgm", 0, "P5"}, {"a.pbm", 0, "P4"}, {"a.ppm", 0, "P6"},
                 {"a.pnm", 0, "P6"}, {"a.pam", 0, "P7"}, {"a.xwd", 0, "\0\0\0"},
                 {"a.data", XWDIMAGE_TYPE_PNG, "\x89PNG"}, {"b.png", XWDIMAGE_TYPE_PPM, "P6"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xwdimage_convert_options o = defaults();
        // Type 0 leaves the choice to the extension, whatever its case, as "a.PNG" shows. A type
        // that is set wins over the name: "b.png" with the PPM type must start with P6.
        o.output_type = c.type;
        const std::string out = dir / c.name;
        const int st = xwdimage_convert_file(input.c_str(), out.c_str(), &o);
        ASSERT_EQ(st, XWDIMAGE_OK) << message(st);
        const std::vector<uint8_t> bytes = capitest::readBytes(out);
        // The XWD magic is three NUL bytes, for which strlen gives 0, so its length is supplied
        // here. An XWD file starts with its header size as a 32-bit number; stored big-endian and
        // below 256, that gives three zero bytes.
        const size_t n = std::strlen(c.magic) ? std::strlen(c.magic) : 3;
        ASSERT_GE(bytes.size(), n);
        EXPECT_EQ(std::memcmp(bytes.data(), c.magic, n), 0);
    }
}

TEST(Convert, ThreadsAndLevelsChangeSizeNotPixels) {
    TempDir dir;
    const std::string input = capitest::corpusPath("xvfb/xvfb_d24_small.xwd");
    std::vector<uint8_t> first;
    for (int threads : {1, 3}) {
        xwdimage_convert_options o = defaults();
        o.threads = threads;
        const std::string out = dir / ("t" + std::to_string(threads) + ".png");
        ASSERT_EQ(xwdimage_convert_file(input.c_str(), out.c_str(), &o), XWDIMAGE_OK);
        const std::vector<uint8_t> bytes = capitest::readBytes(out);
        // The round with one thread supplies the bytes that the round with three must match; its
        // own comparison is trivially true.
        if (first.empty()) first = bytes;
        EXPECT_EQ(bytes, first) << "the bytes do not depend on the threads";
    }
    const Rgb8 ref = peerDecode("pngtopnm " + dir / "t1.png");
    // The conditional on the left of the assignment below picks the variable: level 0 fills
    // `stored` and level 9 fills `smallest`.
    size_t stored = 0, smallest = 0;
    for (int level : {0, 9}) {
        xwdimage_convert_options o = defaults();
        o.compression = level;
        const std::string out = dir / ("l" + std::to_string(level) + ".png");
        ASSERT_EQ(xwdimage_convert_file(input.c_str(), out.c_str(), &o), XWDIMAGE_OK);
        EXPECT_EQ(capitest::largestDifference(peerDecode("pngtopnm " + out), ref), 0);
        (level == 0 ? stored : smallest) = capitest::readBytes(out).size();
    }
    EXPECT_GT(stored, smallest);
}

// ---- failures ---------------------------------------------------------------------------------

TEST(Convert, FailuresGiveTheirStatusAndNameTheirFile) {
    TempDir dir;
    const std::string shot = capitest::corpusPath("xvfb/xvfb_d24_small.xwd");
    std::vector<uint8_t> bytes = capitest::readBytes(shot);
    // Half of the file must still exceed the 100 bytes of the fixed XWD header, so that it is
    // recognised and fails as cut short, not as no image.
    ASSERT_GT(bytes.size(), 1000u);
    bytes.resize(bytes.size() / 2);
    ASSERT_TRUE(capitest::writeBytes(dir / "cut.xwd", bytes));
    // As long as the fixed XWD header, so the refusal rests on the content: its first word, the
    // header size, reads 0x61616161.
    ASSERT_TRUE(capitest::writeBytes(dir / "text.xwd", std::vector<uint8_t>(100, 'a')));
    const std::string cut = dir / "cut.xwd", text = dir / "text.xwd", out = dir / "out.png";
    struct Case {
        const char* what;
        std::string input, output;
        xwdimage_convert_options options;
        int status;
        std::string words;  // the message holds them
    };
    // The table copies these options into its rows, so setting o.output_type after the loop does
    // not alter a case.
    xwdimage_convert_options o = defaults();
    // Returns a fresh set of defaults with one change applied, so no case inherits a setting from
    // another.
    auto with = [&](auto change) {
        xwdimage_convert_options c = defaults();
        change(c);
        return c;
    };
    // A row departs from a valid conversion in one point. The bad depth and bad generation rows
    // write to "o.xwd" because a depth for PNG output is refused for a different reason, which has
    // its own row.
    const Case cases[] = {
        {"missing input", dir / "none.xwd", out, o, XWDIMAGE_E_OPEN, dir / "none.xwd: cannot open file"},
        {"a folder as input", dir.path(), out, o, XWDIMAGE_E_OPEN, dir.path() + ": cannot open file"},
        {"no image", text, out, o, XWDIMAGE_E_NOT_XWD, text + ": not an XWD, PNG or Netpbm image"},
        {"cut short", cut, out, o, XWDIMAGE_E_TRUNCATED, cut + ": file ends early"},
        {"above the pixel limit", shot, out, with([](auto& c) { c.max_pixels = 100; }), XWDIMAGE_E_TOO_LARGE,
         shot + ": image too large"},
        {"not the type asked for", shot, out, with([](auto& c) { c.input_type = XWDIMAGE_TYPE_PNG; }),
         XWDIMAGE_E_NOT_XWD, "content is XWD, not PNG"},
        {"unknown extension", shot, dir / "out.gif", o, XWDIMAGE_E_ARGUMENT, "cannot tell the output type"},
        {"unknown type", shot, out, with([](auto& c) { c.output_type = 99; }), XWDIMAGE_E_ARGUMENT,
         "unknown output type 99"},
        {"depth for PNG", shot, out, with([](auto& c) { c.bits_per_pixel = 8; }), XWDIMAGE_E_ARGUMENT,
         "XWD output only"},
        {"bad depth", shot, dir / "o.xwd", with([](auto& c) { c.bits_per_pixel = 7; }), XWDIMAGE_E_ARGUMENT,
         "bits_per_pixel"},
        {"bad generation", shot, dir / "o.xwd", with([](auto& c) { c.generation = 12; }), XWDIMAGE_E_ARGUMENT,
         "generation"},
        {"bad level", shot, out, with([](auto& c) { c.compression = 10; }), XWDIMAGE_E_ARGUMENT, "0 to 9"},
        {"no output folder", shot, dir / "none/out.png", o, XWDIMAGE_E_OPEN,
         dir / "none/out.png: cannot create file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int st = xwdimage_convert_file(c.input.c_str(), c.output.c_str(), &c.options);
        EXPECT_EQ(st, c.status) << message(st);
        EXPECT_NE(message(st).find(c.words), std::string::npos) << message(st);
        // The two are cut.xwd and text.xwd. Checking after every case ties a stray output or
        // temporary to the case that left it.
        EXPECT_EQ(dir.names().size(), 2u) << "nothing written beside the two inputs";
    }
    void* data = nullptr;
    size_t size = 0;
    // Memory output has no name to take a type from, so null options cannot work here. The input
    // is the halved file, yet the status is for the argument: the missing type is reported ahead
    // of the truncation.
    EXPECT_EQ(xwdimage_convert_memory(bytes.data(), bytes.size(), nullptr, &data, &size), XWDIMAGE_E_ARGUMENT);
    EXPECT_NE(message(XWDIMAGE_E_ARGUMENT).find("output_type"), std::string::npos);
    o.output_type = XWDIMAGE_TYPE_PNG;
    // The same bytes with a type set now get as far as the truncation, and the message says "input
    // in memory" where the file form gives a path.
    EXPECT_EQ(xwdimage_convert_memory(bytes.data(), bytes.size(), &o, &data, &size), XWDIMAGE_E_TRUNCATED);
    EXPECT_NE(message(XWDIMAGE_E_TRUNCATED).find("input in memory: file ends early"), std::string::npos)
        << message(XWDIMAGE_E_TRUNCATED);
    // Still null after two failures, so there is nothing for the caller to free.
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(xwdimage_convert_file(nullptr, out.c_str(), nullptr), XWDIMAGE_E_ARGUMENT);
    EXPECT_EQ(xwdimage_convert_file(shot.c_str(), "", nullptr), XWDIMAGE_E_ARGUMENT);
    // Four bytes are no image either, but the null output pointer must be what is reported.
    EXPECT_EQ(xwdimage_convert_memory(shot.data(), 4, &o, nullptr, &size), XWDIMAGE_E_ARGUMENT);
}

TEST(Convert, AnExistingOutputIsReplacedOnlyOnSuccessAndKeepsItsMode) {
    TempDir dir;
    const std::string shot = capitest::corpusPath("xvfb/xvfb_d24_small.xwd");
    std::vector<uint8_t> cut = capitest::readBytes(shot);
    cut.resize(cut.size() / 2);
    ASSERT_TRUE(capitest::writeBytes(dir / "cut.xwd", cut));
    const std::string out = dir / "out.png";
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    ASSERT_TRUE(capitest::writeBytes(out, old));
    // chmod sets the mode regardless of the umask. 0640 differs from the 0600 that mkstemp gives
    // and from the common 0644, so an output that took a new file's mode would be noticed below.
    ASSERT_EQ(chmod(out.c_str(), 0640), 0);
    const int st = xwdimage_convert_file((dir / "cut.xwd").c_str(), out.c_str(), nullptr);
    EXPECT_EQ(st, XWDIMAGE_E_TRUNCATED);
    // The failed conversion must leave the old three bytes as they were, neither emptied nor
    // partly overwritten.
    EXPECT_EQ(capitest::readBytes(out), old);
    EXPECT_EQ(dir.names().size(), 2u) << "no temporary left";
    ASSERT_EQ(xwdimage_convert_file(shot.c_str(), out.c_str(), nullptr), XWDIMAGE_OK);
    struct stat s{};
    ASSERT_EQ(stat(out.c_str(), &s), 0);
    // The mask drops the file type bits of st_mode and keeps the permissions with the set-id and
    // sticky bits.
    EXPECT_EQ(s.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.names().size(), 2u);
    const std::vector<uint8_t> png = capitest::readBytes(out);
    ASSERT_GE(png.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(png.begin(), png.begin() + 4), std::vector<uint8_t>({0x89, 'P', 'N', 'G'}));
}

}  // namespace
