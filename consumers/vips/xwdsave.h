// The XWD savers of the libvips module (xwdsave, xwdsave_buffer, xwdsave_target).
#pragma once

#include <vips/vips.h>

// Registers the saver classes with libvips's type system.
void xwd_vips_register_savers();
