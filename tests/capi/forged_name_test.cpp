// Names in the kernel's memory-file space given to the file API: they name files of the file
// system, never another image's memory file, and messages show their control bytes escaped.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "xwd_builder.h"
#include "xwdfilter/kernel_extras.h"
#include "xwdimage/xwdimage.h"

namespace {

using testing_xwd::Bytes;

// An 8-bit X11 file of width x height pixels with a grey colour map.
Bytes greyFile(uint32_t width, uint32_t height) {
    testing_xwd::X11Fields f;
    f.pixmap_width = f.window_width = width;
    f.pixmap_height = f.window_height = height;
    f.bytes_per_line = width;
    f.ncolors = f.colormap_entries = 256;
    Bytes file = testing_xwd::x11Header(f);
    const Bytes map = testing_xwd::x11ColourMap(testing_xwd::greyRamp(256));
    file.insert(file.end(), map.begin(), map.end());
    file.resize(file.size() + size_t(width) * height, 0x40);
    return file;
}

// Runs in a fresh folder, the process's working folder for the life of the object.
class InFreshFolder {
public:
    InFreshFolder() : file_(".dir") {
        char here[PATH_MAX];
        if (getcwd(here, sizeof here)) previous_ = here;
        folder_ = file_.path();
        EXPECT_EQ(mkdir(folder_.c_str(), 0700), 0);
        EXPECT_EQ(chdir(folder_.c_str()), 0);
    }
    ~InFreshFolder() {
        if (!previous_.empty()) {
            EXPECT_EQ(chdir(previous_.c_str()), 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

private:
    testing_xwd::TempFile file_;  // a fresh name for the folder
    std::string folder_, previous_;
};

int openedWidth(const std::string& path, std::string& message) {
    xwdimage_image* img = nullptr;
    const int st = xwdimage_open_file(path.c_str(), &img);
    xwdimage_info info{};
    int width = -1;
    if (st == XWDIMAGE_OK && xwdimage_get_info(img, &info) == XWDIMAGE_OK) width = info.width;
    message = xwdimage_message(img, st);
    xwdimage_close(img);
    return st == XWDIMAGE_OK ? width : st;
}

TEST(ForgedNames, APathInTheMemoryFileSpaceIsAFileOfTheFileSystem) {
    // Another image's bytes in memory under a name the forger knows.
    const std::string forged = std::string(KRN_MEMFILE_PREFIX) + "xwdhost/1/xwdimage";
    const Bytes secret = greyFile(29, 3);
    ASSERT_EQ(krnMemFileRegister(forged.c_str(), secret.data(), secret.size()), KRN_MEMFILE_OK);
    InFreshFolder folder;
    std::string message;
    // No file of that name: the file is missing, and the message shows the name's 0x01 escaped.
    EXPECT_EQ(openedWidth(forged, message), XWDIMAGE_E_OPEN) << message;
    EXPECT_NE(message.find("No such file"), std::string::npos) << message;
    EXPECT_NE(message.find("\\001krnmem:xwdhost/1/xwdimage"), std::string::npos) << message;
    EXPECT_EQ(message.find('\001'), std::string::npos) << message;
    // A real file of that name (in the folder "xwdhost/1") opens: 17 pixels wide, not 29.
    ASSERT_EQ(mkdir(KRN_MEMFILE_PREFIX "xwdhost", 0700), 0);
    ASSERT_EQ(mkdir(KRN_MEMFILE_PREFIX "xwdhost/1", 0700), 0);
    testing_xwd::writeFile(forged, greyFile(17, 2));
    EXPECT_EQ(openedWidth(forged, message), 17) << message;
    // Written through the file API, it is a file too, and the memory file is untouched.
    const Bytes mine = greyFile(5, 5);
    std::vector<uint8_t> pixels(25, 1);
    const uint8_t palette[6] = {0, 0, 0, 255, 255, 255};
    xwdimage_picture pic{5, 5, XWDIMAGE_INDEX8, pixels.data(), 5, palette, 2};
    const std::string output = std::string(KRN_MEMFILE_PREFIX) + "out";
    ASSERT_EQ(xwdimage_write_file(output.c_str(), &pic, nullptr), XWDIMAGE_OK)
        << xwdimage_message(nullptr, -1);
    EXPECT_EQ(openedWidth(output, message), 5) << message;
    EXPECT_EQ(krnMemFileUnregister(forged.c_str()), KRN_MEMFILE_OK);
}

TEST(ForgedNames, ControlBytesInNamesAreShownEscaped) {
    std::string message;
    EXPECT_EQ(openedWidth("/nonexistent/a\033[2Jb\nc\177.xwd", message), XWDIMAGE_E_OPEN);
    EXPECT_NE(message.find("/nonexistent/a\\033[2Jb\\012c\\177.xwd"), std::string::npos) << message;
    for (const char c : message) EXPECT_TRUE(c >= 0x20 && c != 0x7f) << message;
}

}  // namespace
