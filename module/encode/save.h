// The save driver behind fltSave, and the header and colour-map writers it calls. A save is
// described once, from the request, before anything is converted or created.
#pragma once

#include "xwd/header.h"
#include "xwdfilter/xwdfilter.h"

namespace xwd {

// X11 files carry an empty window name (its terminating zero) behind the 100-byte header.
constexpr uint32_t X11_SAVED_HEADER_SIZE = X11_HEADER_SIZE + 1;
constexpr uint32_t X10_SAVED_HEADER_SIZE = X10_HEADER_SIZE;

// The file that a save writes. The request decides all but the image's measures, which the
// ConvertRoutine's image supplies before the file is created.
struct SavePlan {
    Generation generation;
    int32_t convertDepth;   // bits per pixel the ConvertRoutine is asked for
    bool direct;            // X11: 32-bit TrueColor pixels without a colour map
    uint32_t depth;         // pixmap_depth (X11), display_planes (X10)
    uint32_t bitsPerPixel;  // bits_per_pixel (X11): 32 for 24 bits of colour in 32-bit pixels
    uint32_t visual;        // visual_class (X11), display_type (X10)
    uint32_t headerSize;    // bytes before the colour map
    uint32_t colourCount;
    uint32_t entrySize;
    uint32_t dataOffset;    // first byte of the rows
    // From the converted image:
    uint32_t width;
    uint32_t height;
    uint32_t lineLength;    // bytes_per_line written in the X11 header
    int32_t rowLength;      // bytes of each row taken from the host's row buffer
};

// STATUS_SUCCESS, or STATUS_BAD_BITS_PER_PIXEL for a requested depth that cannot be written.
// The request's format must be FORMAT_XWD_X11 or FORMAT_XWD_X10.
int32_t planSave(const SaveRequest& request, SavePlan* plan);
void describeImage(SavePlan* plan, const ConvertedImage& image);

int32_t saveFile(SaveRequest* request);
int32_t writeRows(SaveRequest* request, const SavePlan& plan, int32_t file, ColourTable* colours,
                  ConvertedImage* image, uint8_t* rowBuffer);

int32_t writeX11Header(const SavePlan& plan, int32_t file);
int32_t writeX10Header(const SavePlan& plan, int32_t file);
int32_t writeColourMap(const SavePlan& plan, int32_t file, const ColourTable* colours);

}  // namespace xwd
