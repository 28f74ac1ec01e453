// The save driver behind fltSave, and the header and colour-map writers it calls.
#pragma once

#include "xwdfilter/xwdfilter.h"

namespace xwd {

int32_t saveFile(SaveRequest* request);
int32_t saveX11Image(SaveRequest* request, int32_t rowLength, ColourTable* colours,
                     ConvertedImage* image, uint8_t* rowBuffer);
int32_t saveX10Image(SaveRequest* request, int32_t rowLength, ColourTable* colours,
                     ConvertedImage* image, uint8_t* rowBuffer);
int32_t writeRows(SaveRequest* request, int32_t rowLength, int32_t file, ColourTable* colours,
                  ConvertedImage* image, uint32_t imageDataOffset, uint8_t* rowBuffer);

// X11 files carry an empty window name (its terminating zero) behind the 100-byte header.
constexpr uint32_t X11_SAVED_HEADER_SIZE = 101;
constexpr uint32_t X10_SAVED_HEADER_SIZE = 40;

// Colour entries in a saved file, from the requested bits per pixel (0 when it is invalid).
uint32_t x11ColourCount(int32_t bitsPerPixel);
uint32_t x10ColourCount(int32_t bitsPerPixel);

int32_t writeX11Header(const SaveRequest* request, const ConvertedImage* image, int32_t file);
int32_t writeX10Header(const SaveRequest* request, const ConvertedImage* image, int32_t file);
int32_t writeX11ColourMap(const SaveRequest* request, int32_t file, const ColourTable* colours);
int32_t writeX10ColourMap(const SaveRequest* request, int32_t file, const ColourTable* colours);

}  // namespace xwd
