// The "xwd" Qt image plugin as Qt programs meet it: QImageReader and QImageWriter with the
// plugin found through QT_PLUGIN_PATH. References come from the corpus (other decoders) and
// from pictures made here by hand; written files are read back by xwdtool and ImageMagick.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QVector>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "corpus_table.h"

namespace {

std::string envPath(const char* name) {
    const char* value = std::getenv(name);
    // Building a std::string from a null pointer is undefined, so an unset variable becomes an
    // empty string. main treats empty and unset alike and stops before a test can use such a path.
    return value != nullptr ? value : "";
}

using Picture = testing_xwd::NetpbmRgb;

// Flattens an image to red, green, blue bytes, row by row without padding, the layout the
// references are compared in. QImage::pixel looks indices up in the colour table, so Indexed8 and
// RGB32 images can be compared directly. A null image gives an empty vector.
std::vector<uint8_t> rgbOf(const QImage& image) {
    std::vector<uint8_t> out;
    out.reserve(size_t(image.width()) * size_t(image.height()) * 3);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            out.push_back(uint8_t(qRed(c)));
            out.push_back(uint8_t(qGreen(c)));
            out.push_back(uint8_t(qBlue(c)));
        }
    return out;
}

// Largest difference of a single component: {10, 200} against {12, 190} gives 10. Only the common
// length is compared, so callers must check the image sizes first, or a truncated picture would
// pass.
int worstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int worst = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

// Messages Qt's log received while a test ran: the plugin reports failures there.
QStringList& logged() {
    // One list for the whole program, filled by collect. It keeps growing from test to test, so a
    // test that examines it must clear it first.
    static QStringList messages;
    return messages;
}

void collect(QtMsgType, const QMessageLogContext&, const QString& message) {
    logged().append(message);
}

// A decoder run as its own program: `command` with %i (input) and %o (output) replaced.
Picture decodeWith(const std::string& tool, const std::vector<std::string>& args,
                   const std::string& output) {
    std::string command = tool;
    // The quotes keep a path with spaces together when the shell splits the command. An argument
    // must not contain a single quote itself.
    for (const auto& a : args) command += " '" + a + "'";
    command += " 2>&1";
    // The exit status is checked before the output is read, because the callers use the same
    // output name for several cases and a failed run could leave the file of an earlier case in
    // place.
    if (std::system(command.c_str()) != 0) return {};
    return testing_xwd::readNetpbmRgb(output);
}

// Qt builds these lists from the plugins it can load, so a plugin that is not found through the
// path shows up here as a missing format.
TEST(Formats, ReaderAndWriterListXwd) {
    EXPECT_TRUE(QImageReader::supportedImageFormats().contains("xwd"));
    EXPECT_TRUE(QImageWriter::supportedImageFormats().contains("xwd"));
    EXPECT_TRUE(QImageReader::supportedMimeTypes().contains("image/x-xwindowdump"));
    EXPECT_TRUE(QImageWriter::supportedMimeTypes().contains("image/x-xwindowdump"));
}

TEST(Formats, ContentDecidesNotTheName) {
    // A screenshot under a name that says nothing: the reader finds XWD by its signature.
    QTemporaryDir dir;
    const QString path = dir.filePath("picture.data");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(envPath("XWD_SAMPLES_DIR") + "/screenshot.xwd"),
                            path));
    // No format is passed and the suffix matches none, which leaves the content as the only clue.
    // Size and image format are asked for before read(), so they must be answered without spoiling
    // the read that follows.
    QImageReader reader(path);
    EXPECT_TRUE(reader.canRead());
    EXPECT_EQ(reader.format(), QByteArray("xwd"));
    EXPECT_EQ(reader.size(), QSize(240, 160));
    EXPECT_EQ(reader.imageFormat(), QImage::Format_RGB32);
    const QImage image = reader.read();
    EXPECT_EQ(image.size(), QSize(240, 160));
}

TEST(Corpus, EveryFileReadsToItsReference) {
    const testing_xwd::CorpusTable table = testing_xwd::readCorpusTable(envPath("XWD_CORPUS_DIR"));
    // A malformed table line is reported as a failure but does not stop the test, so the remaining
    // files are still read.
    for (const auto& line : table.malformed) ADD_FAILURE() << "malformed corpus line: " << line;
    const auto& cases = table.cases;
    ASSERT_FALSE(cases.empty()) << "no corpus at " << envPath("XWD_CORPUS_DIR");
    const std::string dir = envPath("XWD_CORPUS_DIR") + "/";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        QImageReader reader(QString::fromStdString(dir + c.file), "xwd");
        // This holds for the files that must be refused as well: they are expected to be
        // recognised as XWD and to fail only when read.
        ASSERT_TRUE(reader.canRead());
        const QSize announced = reader.size();
        QImage image;
        const bool read = reader.read(&image);
        // Any status but 1 marks a file that must not decode. Such a case has to give an error
        // text and has no reference to compare with.
        if (c.status != 1) {
            EXPECT_FALSE(read);
            EXPECT_FALSE(reader.errorString().isEmpty());
            continue;
        }
        ASSERT_TRUE(read) << reader.errorString().toStdString();
        const Picture ref = testing_xwd::readNetpbmRgb(dir + c.reference);
        ASSERT_TRUE(ref.ok) << c.reference;
        EXPECT_EQ(announced, QSize(ref.width, ref.height));
        // The sizes must match before the pixels are compared, since worstDifference ignores
        // whatever lies beyond the shorter picture.
        ASSERT_EQ(image.size(), QSize(ref.width, ref.height));
        EXPECT_TRUE(image.format() == QImage::Format_RGB32 ||
                    image.format() == QImage::Format_Indexed8)
            << image.format();
        if (image.format() == QImage::Format_Indexed8) {
            // Pixels of an Indexed8 image are single bytes, so a colour table can use no more than
            // 256 entries, and an empty one would leave every pixel without a colour.
            EXPECT_GE(image.colorCount(), 1);
            EXPECT_LE(image.colorCount(), 256);
        }
        EXPECT_LE(worstDifference(rgbOf(image), ref.rgb), c.tolerance);
    }
}

TEST(Corpus, IndexedFilesGiveIndexed8) {
    // Files made of palette indices by other programs: ImageMagick's 16-colour picture and a
    // depth-8 PseudoColor screen.
    const std::string dir = envPath("XWD_CORPUS_DIR") + "/";
    for (const char* file : {"peers/im_grad_colors16.xwd", "peers/pnmtoxwd_bw.xwd"}) {
        SCOPED_TRACE(file);
        QImageReader reader(QString::fromStdString(dir + file), "xwd");
        // The format is announced before the pixels are read, and the image delivered below must
        // have that same format.
        EXPECT_EQ(reader.imageFormat(), QImage::Format_Indexed8);
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
        EXPECT_EQ(image.format(), QImage::Format_Indexed8);
    }
}

// A picture made by hand: gradients, or cells of the given colours.
QImage synthetic(int width, int height, const std::vector<QRgb>& colours) {
    // Without colours, width and height must be at least 2, because the gradients divide by width
    // - 1 and height - 1. With colours, cells are 5 pixels wide and 3 high: at x = 12, y = 4 the
    // index is 2 + 1 = 3.
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const QRgb c = colours.empty()
                               ? qRgb(x * 255 / (width - 1), y * 255 / (height - 1), (x ^ y) & 255)
                               : colours[size_t((x / 5 + y / 3) % int(colours.size()))];
            image.setPixel(x, y, c);
        }
    return image;
}

// One way of writing a picture and what the header must then say. An empty subType means that none
// is set on the writer, which tests the default; generation is 11 or 10 for the two header
// layouts.
struct WriteCase {
    const char* subType;
    bool indexedSource;
    int generation;
    int bitsInFile;  // bits_per_pixel (X11) or display_planes (X10) in the written header
};

uint32_t bigEndian32(const QByteArray& b, int at) {
    // The cast to uint8_t comes first because char may be signed: a byte 0xFF would otherwise
    // widen to 0xFFFFFFFF and overwrite the higher bytes. The caller must make sure that at + 3
    // lies inside the array.
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 |
           uint32_t(uint8_t(b[at + 2])) << 8 | uint8_t(b[at + 3]);
}

TEST(Write, FilesReadBackInXwdtoolAndImageMagick) {
    const std::vector<QRgb> eight = {qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(0, 0, 255),
                                     qRgb(255, 255, 0), qRgb(0, 255, 255), qRgb(255, 0, 255),
                                     qRgb(0, 0, 0),     qRgb(255, 255, 255)};
    // The module stores colour pictures as 32-bit pixels of depth 24, indexed ones at the depth
    // asked for.
    const WriteCase cases[] = {
        {"", false, 11, 32},      {"x11-24", false, 11, 32}, {"x11-32", false, 11, 32},
        {"", true, 11, 4},        {"x11-8", true, 11, 8},    {"x11-4", true, 11, 4},
        {"x10-8", true, 10, 8},   {"x10", true, 10, 4},
    };
    QTemporaryDir dir;
    const std::string xwdtool = envPath("XWDTOOL");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.subType) + (c.indexedSource ? " indexed" : " colour"));
        QImage source = synthetic(53, 37, c.indexedSource ? eight : std::vector<QRgb>{});
        if (c.indexedSource) {
            // The colour table holds exactly the colours the picture was made of, so the
            // conversion loses nothing and the exact comparisons below stay fair. Eight colours
            // need 3 bits, and the cases without a depth expect them in 4.
            source = source.convertToFormat(QImage::Format_Indexed8,
                                            QVector<QRgb>(eight.begin(), eight.end()));
            ASSERT_EQ(source.colorCount(), 8);
        }
        const QString path = dir.filePath("out.xwd");
        // All cases share one file name, so the old file is removed to keep a case from reading
        // what an earlier one wrote.
        QFile::remove(path);
        QImageWriter writer(path, "xwd");
        if (*c.subType) writer.setSubType(c.subType);
        ASSERT_TRUE(writer.write(source)) << writer.errorString().toStdString();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray head = file.read(100);
        // 40 bytes is the length of the X10 header, the shorter of the two.
        ASSERT_GE(head.size(), 40);
        EXPECT_EQ(bigEndian32(head, 4), c.generation == 11 ? 7u : 6u);
        // Offset 44 is the twelfth 32-bit field of the X11 header, bits_per_pixel; offset 12 is
        // the fourth field of the X10 header, display_planes.
        EXPECT_EQ(bigEndian32(head, c.generation == 11 ? 44 : 12), uint32_t(c.bitsInFile));
        // pixmap_depth: 24 bits of colour in 32-bit pixels, which a 24-bit server's viewer
        // (xwud) can show.
        if (c.generation == 11) {
            EXPECT_EQ(bigEndian32(head, 12), c.bitsInFile == 32 ? 24u : uint32_t(c.bitsInFile));
        }
        const std::vector<uint8_t> want = rgbOf(source);
        const std::string ours = dir.filePath("ours.ppm").toStdString();
        const Picture byTool = decodeWith(xwdtool, {"convert", path.toStdString(), ours}, ours);
        ASSERT_TRUE(byTool.ok) << "xwdtool did not read the file";
        // No tolerance is given here: writing and reading back must keep each component exactly.
        EXPECT_EQ(byTool.rgb, want);
        if (c.generation == 11) {  // ImageMagick reads X11 files only
            const std::string im = dir.filePath("im.ppm").toStdString();
            const Picture byIm =
                decodeWith("/usr/bin/convert", {path.toStdString(), "-depth", "8", "ppm:" + im}, im);
            ASSERT_TRUE(byIm.ok) << "ImageMagick did not read the file";
            EXPECT_EQ(byIm.rgb, want);
        }
        // And back through the plugin.
        const QImage again(path, "xwd");
        // If the plugin fails to load the file, the image is null and rgbOf returns an empty
        // vector, which differs from want, so no separate null check is needed.
        EXPECT_EQ(rgbOf(again), want);
    }
}

TEST(Write, ToMemoryAndBack) {
    const QImage source = synthetic(31, 17, {});
    QByteArray bytes;
    // QBuffer writes straight into bytes, so the array holds the file as soon as save returns.
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    ASSERT_TRUE(source.save(&buffer, "xwd"));
    const QImage again = QImage::fromData(bytes);  // no format named: found by content
    EXPECT_EQ(rgbOf(again), rgbOf(source));
}

TEST(Write, UnknownSubTypeFails) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    QImageWriter writer(&buffer, "xwd");
    EXPECT_TRUE(writer.supportedSubTypes().contains("x10-8"));
    // Setting the name does not fail by itself; the refusal is expected from write(), together
    // with an error text. The check before it shows that the writer does offer X10 sub types.
    writer.setSubType("x10-24");
    EXPECT_FALSE(writer.write(synthetic(8, 8, {})));
    EXPECT_FALSE(writer.errorString().isEmpty());
}

// Builds a 100-byte X11 header of 25 big-endian fields for 32-bit pixels of depth 24. field is an
// index into v, from 0 to 24, whose value is replaced to spoil one property; -1 changes nothing.
// The bytes per line are width * 4 modulo 2^32.
QByteArray x11Header(uint32_t width, uint32_t height, int field = -1, uint32_t value = 0) {
    uint32_t v[25] = {100, 7, 2, 24, width, height, 0, 1, 32, 1, 32, 32, width * 4u, 4,
                      0xFF0000, 0xFF00, 0xFF, 8, 256, 0, width, height, 0, 0, 0};
    if (field >= 0) v[field] = value;
    QByteArray out;
    for (uint32_t x : v) {
        out.append(char(x >> 24));
        out.append(char(x >> 16));
        out.append(char(x >> 8));
        out.append(char(x));
    }
    return out;
}

TEST(Hostile, RefusedWithAnErrorNoCrash) {
    // A complete 4 x 3 picture: 100 header bytes and 4 * 3 * 4 = 48 bytes of pixels. The cases cut
    // it short or change a header field, for example index 10 for the bitmap pad or 19 for the
    // number of colours.
    const QByteArray good = x11Header(4, 3) + QByteArray(48, '\0');
    struct Case {
        const char* what;
        QByteArray data;
        bool signature;  // whether canRead may say yes
        const char* words;  // a piece of the library's message, or null
    };
    QByteArray garbage;
    // The bytes come from a fixed formula, so a failure can be repeated. The largest product, 2999
    // * 7919, still fits in an int.
    for (int i = 0; i < 3000; ++i) garbage.append(char((i * 7919) >> 3));
    const Case cases[] = {
        {"empty", QByteArray(), false, nullptr},
        {"garbage", garbage, false, nullptr},
        {"signature only", good.left(8), true, nullptr},
        {"header cut", good.left(60), true, "ends early"},
        {"header, no pixels", good.left(100), true, "ends early"},
        {"pixels cut mid row", good.left(100 + 16 + 6), true, "ends early"},
        {"4G x 4G", x11Header(0xFFFFFFFF, 0xFFFFFFFF, 12, 0xFFFFFFFC) + QByteArray(64, 0), true,
         nullptr},
        {"pixmap format 3", x11Header(4, 3, 2, 3) + QByteArray(48, 0), true, nullptr},
        {"bitmap pad 24", x11Header(4, 3, 10, 24) + QByteArray(48, 0), true, nullptr},
        {"257 colours", x11Header(4, 3, 19, 257) + QByteArray(48, 0), true, nullptr},
        {"header size past the end", x11Header(4, 3, 0, 0xFFFFFF00) + QByteArray(48, 0), true,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // QBuffer needs an array it may modify, and the cases are const, so each one is copied.
        QByteArray data = c.data;
        QBuffer buffer(&data);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        QImageReader reader(&buffer);
        reader.setDecideFormatFromContent(true);
        // Messages left by earlier cases or tests would otherwise satisfy the checks on the log
        // below.
        logged().clear();
        const bool can = reader.canRead();
        if (!c.signature) {
            EXPECT_FALSE(can);
        }
        QImage image;
        // read() is attempted only if the content was recognised. In both situations the image
        // must stay null, so no partly decoded picture may be handed out.
        EXPECT_FALSE(can && reader.read(&image));
        EXPECT_TRUE(image.isNull());
        if (can) {
            EXPECT_FALSE(reader.errorString().isEmpty());
            ASSERT_FALSE(logged().isEmpty());
            // The messages are joined in order of arrival, so the first one must already carry the
            // plugin's prefix.
            EXPECT_TRUE(logged().join("\n").startsWith("xwd: ")) << logged().join("\n").toStdString();
            if (c.words != nullptr) {
                EXPECT_TRUE(logged().join("\n").contains(c.words))
                    << logged().join("\n").toStdString();
            }
        }
    }
}

TEST(Hostile, ReliabilityFixtures) {
    const std::string dir = envPath("XWD_FIXTURES_DIR") + "/";
    std::ifstream in(dir + "EXPECTED.tsv");
    ASSERT_TRUE(in) << "no fixtures at " << dir;
    std::string line;
    int seen = 0;
    while (std::getline(in, line)) {
        // Empty lines and lines starting with # are skipped. In the others the first two
        // tab-separated fields are the file name and the expected status, and further fields are
        // ignored.
        if (line.empty() || line[0] == '#') continue;
        std::stringstream fields(line);
        std::string name, status;
        std::getline(fields, name, '\t');
        std::getline(fields, status, '\t');
        SCOPED_TRACE(name);
        ++seen;
        QImageReader reader(QString::fromStdString(dir + name), "xwd");
        QImage image;
        const bool read = reader.read(&image);
        // The result must match in both directions: a file with status 1 that fails is as wrong as
        // another that decodes.
        EXPECT_EQ(read, status == "1");
        if (!read) {
            EXPECT_FALSE(reader.errorString().isEmpty());
        }
    }
    // A list without entries would make the loop pass without having read a single file.
    EXPECT_GT(seen, 0);
}

}  // namespace

int main(int argc, char** argv) {
    // GoogleTest takes its own options out of argv first, so that QGuiApplication does not see
    // them.
    testing::InitGoogleTest(&argc, argv);
    for (const char* name : {"XWD_CORPUS_DIR", "XWD_FIXTURES_DIR", "XWD_SAMPLES_DIR", "XWDTOOL"}) {
        // A missing setting ends the program here with its name, before tests could fail one after
        // another on paths built from an empty string.
        if (envPath(name).empty()) {
            std::fprintf(stderr, "%s is not set\n", name);
            return 1;
        }
    }
    // The handler is installed before the application object exists, so messages from Qt's start
    // are collected too. From here on Qt's messages go to the list and are no longer printed.
    qInstallMessageHandler(collect);
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
