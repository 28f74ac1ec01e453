/* Host-side extras of the reference imaging kernel. The filter module never calls these;
 * hosts use them to read and free the palettes that a load leaves in a HostBitmap. */
#ifndef XWDFILTER_KERNEL_EXTRAS_H
#define XWDFILTER_KERNEL_EXTRAS_H

#include "xwdfilter/kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Number of entries of a palette (0 to 256), or -1 for a null handle. */
KRN_API int32_t krnPaletteCount(KrnPalette palette);
/* Copies the palette's entries (blue, green, red, fourth byte; 4 bytes each) into table, which
 * has room for 256 entries, and returns their count, or -1 for a null handle. */
KRN_API int32_t krnPaletteEntries(KrnPalette palette, uint8_t* table);
/* Frees a palette; null is ignored. */
KRN_API void krnPaletteFree(KrnPalette palette);

#ifdef __cplusplus
}
#endif

#endif
