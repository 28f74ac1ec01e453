// The calls that let a consumer decode without copies: xwdimage_decode_buffer (the caller's
// buffer and its size), xwdimage_open_memory_borrowed (the caller's bytes in place),
// XWDIMAGE_GREY8, and an opening that reads the header and colour map only.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include "support.h"
#include "xwd_builder.h"
#include "xwdimage/xwdimage.h"

namespace {

using capitest::Rgb8;
using testing_xwd::Bytes;

// 113 x 157 pixels, 8 bits a pixel with a colour map of 13 entries (entry i is red 20 i, green
// 255 - 19 i, blue 7 i); pixel (x, y) has index (x + 3 y) % 13.
constexpr uint32_t kW = 113, kH = 157, kColours = 13;

uint8_t indexAt(uint32_t x, uint32_t y) { return uint8_t((x + 3 * y) % kColours); }
void colourOf(uint32_t i, uint8_t rgb[3]) {
    rgb[0] = uint8_t(20 * i);
    rgb[1] = uint8_t(255 - 19 * i);
    rgb[2] = uint8_t(7 * i);
}

Bytes headOf8Bit() {
    testing_xwd::X11Fields f;
    f.pixmap_width = f.window_width = kW;
    f.pixmap_height = f.window_height = kH;
    f.bytes_per_line = kW;
    f.ncolors = f.colormap_entries = kColours;
    std::vector<testing_xwd::Rgb> map;
    for (uint32_t i = 0; i < kColours; ++i) {
        uint8_t c[3];
        colourOf(i, c);
        map.push_back({uint16_t(c[0] * 257), uint16_t(c[1] * 257), uint16_t(c[2] * 257)});
    }
    Bytes head = testing_xwd::x11Header(f);
    const Bytes cm = testing_xwd::x11ColourMap(map);
    head.insert(head.end(), cm.begin(), cm.end());
    return head;
}

Bytes pixelsOf8Bit() {
    Bytes px;
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) px.push_back(indexAt(x, y));
    return px;
}

Bytes file8Bit() {
    Bytes f = headOf8Bit();
    const Bytes px = pixelsOf8Bit();
    f.insert(f.end(), px.begin(), px.end());
    return f;
}

struct Closer {
    void operator()(xwdimage_image* i) const { xwdimage_close(i); }
};
using Image = std::unique_ptr<xwdimage_image, Closer>;

Image openMemory(const Bytes& bytes, bool borrowed) {
    xwdimage_image* raw = nullptr;
    const int st = borrowed ? xwdimage_open_memory_borrowed(bytes.data(), bytes.size(), &raw)
                            : xwdimage_open_memory(bytes.data(), bytes.size(), &raw);
    EXPECT_EQ(st, XWDIMAGE_OK) << xwdimage_message(raw, st);
    return Image(raw);
}

TEST(DecodeBuffer, RefusesABufferTooSmallForTheRows) {
    const Bytes file = file8Bit();
    Image img = openMemory(file, false);
    ASSERT_TRUE(img);
    const size_t stride = kW * 3 + 9;
    const size_t exact = (kH - 1) * stride + kW * 3;  // the last row without its padding
    struct Case {
        const char* what;
        size_t stride, size;
        int status;
    } cases[] = {
        {"exact", stride, exact, XWDIMAGE_OK},
        {"one byte short", stride, exact - 1, XWDIMAGE_E_ARGUMENT},
        {"a stride's worth short", stride, exact - stride, XWDIMAGE_E_ARGUMENT},
        {"empty", stride, 0, XWDIMAGE_E_ARGUMENT},
        {"rows that wrap size_t", SIZE_MAX / 64, SIZE_MAX, XWDIMAGE_E_ARGUMENT},
        {"stride below a row", kW * 3 - 1, exact, XWDIMAGE_E_ARGUMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> buffer(exact + 16, 0xa5);
        const int st = xwdimage_decode_buffer(img.get(), XWDIMAGE_RGB8, buffer.data(), c.stride, c.size);
        EXPECT_EQ(st, c.status) << xwdimage_message(img.get(), st);
        if (st != XWDIMAGE_OK) {
            EXPECT_EQ(buffer, std::vector<uint8_t>(exact + 16, 0xa5)) << "nothing is written";
            continue;
        }
        for (size_t i = exact; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xa5) << "written past the size";
        for (uint32_t y = 0; y < kH; y += 13)
            for (uint32_t x = 0; x < kW; x += 7) {
                uint8_t want[3];
                colourOf(indexAt(x, y), want);
                EXPECT_EQ(0, std::memcmp(&buffer[y * stride + x * 3], want, 3)) << x << "," << y;
            }
    }
}

TEST(BorrowedMemory, DecodesTheCallersBytesWhereTheyAre) {
    Bytes file = file8Bit();
    Image copied = openMemory(file, false);
    Image borrowed = openMemory(file, true);
    ASSERT_TRUE(copied && borrowed);
    // New pixels in the caller's bytes after the opening: the borrowed image decodes them, the
    // copy keeps the old ones.
    const size_t data = headOf8Bit().size();
    std::memset(&file[data], 5, kW * kH);
    std::vector<uint8_t> fromCopy(kW * kH), fromBorrowed(kW * kH);
    ASSERT_EQ(xwdimage_decode(copied.get(), XWDIMAGE_INDEX8, fromCopy.data(), kW), XWDIMAGE_OK);
    ASSERT_EQ(xwdimage_decode(borrowed.get(), XWDIMAGE_INDEX8, fromBorrowed.data(), kW), XWDIMAGE_OK);
    EXPECT_EQ(fromCopy, pixelsOf8Bit());
    EXPECT_EQ(fromBorrowed, std::vector<uint8_t>(kW * kH, 5));
    // A new layout in the caller's bytes is refused as a changed file is.
    Bytes other = file8Bit();
    Image later = openMemory(other, true);
    ASSERT_TRUE(later);
    other[4 * 4 + 3] = 1;  // pixmap_width 113 -> 1
    const int st = xwdimage_decode(later.get(), XWDIMAGE_INDEX8, fromBorrowed.data(), kW);
    EXPECT_EQ(st, XWDIMAGE_E_CHANGED) << xwdimage_message(later.get(), st);
}

TEST(OpeningReadsTheHeaderOnly, PixelsBehindAnUnreadablePageAreNotTouched) {
    // The header and colour map end a readable page; the image data is a page that faults on
    // any access. Opening, the info and the palette must come from the first page alone.
    const Bytes head = headOf8Bit();
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    ASSERT_LE(head.size(), page);
    const size_t pixels = size_t(kW) * kH, faulting = (pixels + page - 1) / page * page;
    void* map = mmap(nullptr, page + faulting, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    uint8_t* base = static_cast<uint8_t*>(map);
    uint8_t* start = base + page - head.size();
    std::memcpy(start, head.data(), head.size());
    ASSERT_EQ(mprotect(base + page, faulting, PROT_NONE), 0);
    const size_t size = head.size() + pixels;
    xwdimage_image* raw = nullptr;
    const int st = xwdimage_open_memory_borrowed(start, size, &raw);
    Image img(raw);
    EXPECT_EQ(st, XWDIMAGE_OK) << xwdimage_message(raw, st);
    xwdimage_info info{};
    ASSERT_EQ(xwdimage_get_info(img.get(), &info), XWDIMAGE_OK);
    EXPECT_EQ(info.width, int32_t(kW));
    EXPECT_EQ(info.bits_per_pixel, 8);
    uint8_t rgb[768];
    int count = 0;
    ASSERT_EQ(xwdimage_palette(img.get(), rgb, &count), XWDIMAGE_OK);
    ASSERT_GE(count, int(kColours));
    for (uint32_t i = 0; i < kColours; ++i) {
        uint8_t want[3];
        colourOf(i, want);
        EXPECT_EQ(0, std::memcmp(rgb + 3 * i, want, 3)) << i;
    }
    img.reset();
    munmap(map, page + faulting);
}

// GREY8 against grey levels computed here from the peers' RGB references.
TEST(Grey8, IsTheGreyOfEachPixelAndWritesBackAsGrey) {
    for (const auto& e : capitest::corpus()) {
        if (e.status != 1 || e.reference == "-") continue;
        SCOPED_TRACE(e.file);
        Rgb8 ref;
        std::string why;
        ASSERT_TRUE(capitest::parseNetpbm(capitest::readBytes(capitest::corpusPath(e.reference)), ref, why)) << why;
        xwdimage_image* raw = nullptr;
        ASSERT_EQ(xwdimage_open_file(capitest::corpusPath(e.file).c_str(), &raw), XWDIMAGE_OK);
        Image img(raw);
        std::vector<uint8_t> grey(size_t(ref.width) * ref.height);
        ASSERT_EQ(xwdimage_decode(img.get(), XWDIMAGE_GREY8, grey.data(), size_t(ref.width)), XWDIMAGE_OK);
        int worst = 0;
        for (size_t i = 0; i < grey.size(); ++i) {
            const int r = ref.rgb[3 * i], g = ref.rgb[3 * i + 1], b = ref.rgb[3 * i + 2];
            const double luma = r == g && g == b ? r : 0.299 * r + 0.587 * g + 0.114 * b;
            worst = std::max(worst, std::abs(int(grey[i]) - int(luma + 0.5)));
        }
        // The references' own tolerance, and one level for rounding the luma.
        EXPECT_LE(worst, e.tolerance + 1);
    }
    // Written from GREY8 and read back: the same levels.
    std::vector<uint8_t> levels(kW * kH);
    for (size_t i = 0; i < levels.size(); ++i) levels[i] = uint8_t(i * 7);
    xwdimage_picture pic{int32_t(kW), int32_t(kH), XWDIMAGE_GREY8, levels.data(), kW, nullptr, 0};
    void* data = nullptr;
    size_t size = 0;
    ASSERT_EQ(xwdimage_write_memory(&pic, nullptr, &data, &size), XWDIMAGE_OK) << xwdimage_message(nullptr, -1);
    Bytes written(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    xwdimage_free(data);
    Image back = openMemory(written, false);
    ASSERT_TRUE(back);
    xwdimage_info info{};
    ASSERT_EQ(xwdimage_get_info(back.get(), &info), XWDIMAGE_OK);
    EXPECT_EQ(info.grey, 1);
    std::vector<uint8_t> again(kW * kH);
    ASSERT_EQ(xwdimage_decode(back.get(), XWDIMAGE_GREY8, again.data(), kW), XWDIMAGE_OK);
    EXPECT_EQ(again, levels);
}

}  // namespace

namespace {

TEST(Descriptor, ARegularFileIsReadThroughItsDescriptorAndAPipeWhole) {
    const Bytes file = file8Bit();
    testing_xwd::TempFile temp(file);
    const int fd = ::open(temp.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, 77, SEEK_SET), 77);  // from the file's start whatever the position
    // A pipe holding the same bytes.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    ASSERT_EQ(write(pipeFds[1], file.data(), file.size()), ssize_t(file.size()));
    close(pipeFds[1]);
    for (const int source : {fd, pipeFds[0]}) {
        SCOPED_TRACE(source == fd ? "regular file" : "pipe");
        xwdimage_image* raw = nullptr;
        ASSERT_EQ(xwdimage_open_descriptor(source, &raw), XWDIMAGE_OK) << xwdimage_message(raw, -1);
        Image img(raw);
        std::vector<uint8_t> indices(kW * kH);
        ASSERT_EQ(xwdimage_decode(img.get(), XWDIMAGE_INDEX8, indices.data(), kW), XWDIMAGE_OK)
            << xwdimage_message(img.get(), -1);
        EXPECT_EQ(indices, pixelsOf8Bit());
    }
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 77) << "the caller's descriptor keeps its position";
    // Its file rewritten with another layout: refused as a changed file.
    xwdimage_image* raw = nullptr;
    ASSERT_EQ(xwdimage_open_descriptor(fd, &raw), XWDIMAGE_OK);
    Image img(raw);
    Bytes other = file;
    other[4 * 4 + 3] = 1;  // pixmap_width 113 -> 1
    testing_xwd::writeFile(temp.path(), other);
    std::vector<uint8_t> indices(kW * kH);
    EXPECT_EQ(xwdimage_decode(img.get(), XWDIMAGE_INDEX8, indices.data(), kW), XWDIMAGE_E_CHANGED);
    close(fd);
    close(pipeFds[0]);
    EXPECT_EQ(xwdimage_open_descriptor(-1, &raw), XWDIMAGE_E_ARGUMENT);
}

}  // namespace
