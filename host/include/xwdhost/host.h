// The reference host's use of the XWD filter module: load the module, ask it about a file,
// load an XWD file into a Bitmap, save a Bitmap as XWD.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xwdfilter/xwdfilter.h"
#include "xwdhost/bitmap.h"
#include "xwdhost/file_type.h"
#include "xwdhost/quantize.h"
#include "xwdhost/routines.h"
#include "xwdhost/status.h"

namespace xwdhost {

// Where the module is loaded from: set before the first call that needs it; empty means the
// default: XWDFILTER_MODULE, else ../lib/xwdfilter/libxwdfilter.so from the executable's folder
// when it exists (an installed tree), else libxwdfilter.so (Windows: xwdfilter.dll) beside the
// running executable. The module is loaded once per process.
void setModulePath(const std::string& path);
// The path given to setModulePath; empty when none was.
std::string configuredModulePath();
// Loads the module now (if not yet) and reports why it could not be loaded.
Status loadModule();

// Progress of a load or save in rows; called from inside the module's calls, must not throw.
struct Progress {
    void (*report)(void* context, int64_t done, int64_t total) = nullptr;
    void* context = nullptr;
};

// fltInfo on a file.
Status info(const std::string& path, ImageInfo& out);

// What the host learns of a file from one open through the kernel: the type of its first
// bytes and, for an XWD file, fltInfo's answer on the same handle (`info` as info() gives it)
// and the length check's verdict from the header read through it (`length`, as
// checkXwdLength gives it). The loads below then need not open the file again for their
// checks (`lengthChecked`).
struct FileProbe {
    bool opened = false;          // the kernel opened it
    FileType type = FileType::Unknown;
    Status info;                  // XWD only
    ImageInfo imageInfo{};
    Status length;                // XWD only
};
void probeFile(const std::string& path, FileProbe& out);

// fltInfo then fltLoad. On failure the bitmap may hold the rows that arrived.
Status load(const std::string& path, Bitmap& out, const Progress& progress = {});
// fltLoad of `path`, which fltInfo described as `info`. A file is opened once for the load
// (pinned_input.h) and refused with kStatusChanged ("the file changed since it was opened")
// when its header no longer gives `info`'s width, height and bits per pixel; a kernel memory
// file is loaded as it is.
// `lengthChecked`: the caller has the length check's verdict (FileProbe) and it passed.
Status load(const std::string& path, const ImageInfo& info, Bitmap& out,
            const Progress& progress = {}, bool lengthChecked = false);

// A load without a bitmap: the rows go to a RowSink as the module delivers them.
class RowSink {
public:
    virtual ~RowSink() = default;
    // Before the first row. For rows of 1 to 8 bits, `palette` has 2^bits colours: the
    // module's palette, or greys when it gave none, and black past the end of the module's
    // (the colours the bitmap of load() shows); empty for 32-bit rows.
    virtual void begin(const std::vector<Rgb>& palette) = 0;
    // Row `y` in the layout fltInfo announced; returning false stops the load.
    virtual bool row(int32_t y, const uint8_t* data) = 0;
};
// What loadRows returns when the sink stopped the load.
constexpr int32_t kStatusStoppedBySink = -101;
// fltLoad of `path`, which fltInfo described as `info`, into `sink`. Refuses what load() refuses
// before reading (a changed file, depth, size), with the same status, and reports fewer rows
// than the height as load() does.
Status loadRows(const std::string& path, const ImageInfo& info, RowSink& sink,
                const Progress& progress = {}, bool lengthChecked = false);
// Whether the module decodes the header and colour map of `path` (which fltInfo described as
// `info`): fltLoad stopped at its first row, after what loadRows refuses before reading
// (depth, size) but without the length check, so that an input held only as far as its
// colour map can be judged. The refusal's status; success when the first row came, or when
// the rows were not there to read (the length check's to tell).
Status checkHeaderDecodes(const std::string& path, const ImageInfo& info);

// The palette that loadRows of `path` (which fltInfo described as `info`, 1 to 8 bits a pixel)
// would hand RowSink::begin, from the header and colour map alone: the module's load is ended
// at its first row, and `path` need hold no more than the bytes before the image data.
// STATUS_READ_FAILED "no palette" when the load ended before the module made one.
Status loadPalette(const std::string& path, const ImageInfo& info, std::vector<Rgb>& palette);

// fltSave. format is FORMAT_XWD_X11 or FORMAT_XWD_X10; bitsPerPixel 1, 4, 8, 16, 24 or 32.
Status save(const std::string& path, const Bitmap& bitmap, int32_t format, int32_t bitsPerPixel,
            const Progress& progress = {});

// The depth an XWD file of the bitmap gets by default: 1, 4 or 8 for indexed bitmaps by
// palette size, 24 for colour.
int32_t defaultDepth(const Bitmap& bitmap);

// A Bitmap as fltSave takes it (see routines.h): for 1 to 8 bits the indices of its colours
// reduced to that depth (reduceColours), for 32 bits blue, green, red, 0; other depths are
// refused. Rows are padded to 32-bit units with zeros.
class BitmapSource : public SaveSource {
public:
    explicit BitmapSource(const Bitmap& bitmap, const Progress& progress = {});
    // The HostBitmap fields of the bitmap: height, bits per pixel, row order.
    void describe(HostBitmap& hb) const;
    int32_t convert(int32_t depth, ConvertedImage& image, ColourTable& colours) override;
    int32_t row(int32_t rowIndex, uint8_t* row, size_t bytes) override;

private:
    const Bitmap& src_;
    Progress progress_;
    int64_t done_ = 0;
    int32_t depth_ = 0;
    Indexed indexed_;
};

// The load routine handed to the module, for tests that play the module's part. It finds its
// state through HostBitmap::hostData[0] (see host.cpp).
class PageToucher;

namespace routines {
int32_t rowCallback(int32_t callbackContext, HostBitmap* bitmap, uint8_t* row, int32_t rowFlags,
                    int32_t rowIndex, int32_t rowCount, int32_t callbackValue);

// What hostData[0] points to during a call of the module.
struct CallState;
// A HostBitmap prepared for a load into `target` (rows of `width` pixels of `bits` each, as
// fltInfo announced them). After the module's call, finish() copies the palette in and frees
// the kernel's palette; the destructor frees one that finish() did not take.
class Session {
public:
    Session(Bitmap& target, int32_t width, int32_t height, int32_t bits,
            const Progress& progress = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    HostBitmap* hostBitmap() { return &hb_; }
    Status prepare();  // allocates the target
    // Rows are written into the target only once `toucher` has their pages (after prepare()).
    void writeBehind(PageToucher* toucher);
    int32_t rowsDelivered() const;
    void finish();     // after fltLoad: takes the palette
private:
    HostBitmap hb_{};
    CallState* state_ = nullptr;
};
}  // namespace routines

}  // namespace xwdhost
