/* The imaging kernel's services as the filter module imports them. A host may bring its own
 * kernel; the reference kernel (libimgkernel) implements exactly these. */
#ifndef XWDFILTER_KERNEL_H
#define XWDFILTER_KERNEL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* KrnPalette; /* opaque; null means no palette */

/* Open values, in the bit values of the Windows run-time's file open. */
#define KRN_OPEN_READ_FLAGS 0x8000
#define KRN_OPEN_READ_PERMISSION 0x100
#define KRN_OPEN_WRITE_FLAGS 0x8302
#define KRN_OPEN_WRITE_PERMISSION 0x80

#if defined(_WIN32) && defined(IMGKERNEL_BUILD)
#define KRN_API __declspec(dllexport)
#elif defined(_WIN32)
#define KRN_API __declspec(dllimport)
#elif defined(IMGKERNEL_BUILD)
#define KRN_API __attribute__((visibility("default")))
#else
#define KRN_API
#endif

KRN_API int32_t krnOpen(const char* fileName, int32_t openFlags, int32_t permission);
KRN_API int32_t krnClose(int32_t file);
KRN_API int32_t krnSeek(int32_t file, uint32_t offset, int32_t origin);
KRN_API int32_t krnRead(int32_t file, void* buffer, uint32_t count);
KRN_API int32_t krnWrite(int32_t file, const void* buffer, uint32_t count);
KRN_API void* krnAlloc(uint32_t size);
KRN_API void krnFree(void* block);
KRN_API KrnPalette krnFixedPalette(int32_t bitsPerPixel);
KRN_API KrnPalette krnGreyPalette(int32_t bitsPerPixel);
KRN_API KrnPalette krnPaletteFromTable(const uint8_t* table, int32_t count);

#ifdef __cplusplus
}
#endif

#endif
