// The XWD loaders of the libvips module (xwdload, xwdload_buffer, xwdload_source).
#pragma once

#include <vips/vips.h>

// Registers the loader classes with libvips's type system.
void xwd_vips_register_loaders();
