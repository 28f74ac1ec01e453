// Owners for what libxwdimage hands out, for its C++ users inside this project (the image
// plugins): an open image is closed, and memory the library allocated is freed by it, on every
// path. Not part of the library's C interface.
#pragma once

#include <xwdimage/xwdimage.h>

#include <memory>

namespace xwdimage_cxx {

struct ImageCloser {
    void operator()(xwdimage_image* image) const { xwdimage_close(image); }
};
using ImagePtr = std::unique_ptr<xwdimage_image, ImageCloser>;

struct MemoryFree {
    void operator()(void* data) const { xwdimage_free(data); }
};
using MemoryPtr = std::unique_ptr<void, MemoryFree>;

}  // namespace xwdimage_cxx
