/* Public interface of the XWD filter module: host records, host routines, status codes,
 * format identifiers and the exported entry points. A host fills the records, the module
 * reads and writes only the named fields; fields named host* belong to the host. */
#ifndef XWDFILTER_XWDFILTER_H
#define XWDFILTER_XWDFILTER_H

#include <stdint.h>

#include "xwdfilter/kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes: STATUS_SUCCESS or a negative code. */
#define STATUS_SUCCESS 1
#define STATUS_NO_MEMORY (-1)
#define STATUS_WRITE_FAILED (-5)
#define STATUS_READ_FAILED (-7)
#define STATUS_NO_FILE_NAME (-8)
#define STATUS_BAD_FORMAT (-9)
#define STATUS_OPEN_FAILED (-10)
#define STATUS_BAD_POINTER (-13)
#define STATUS_CREATE_FAILED (-14)
#define STATUS_BAD_BITS_PER_PIXEL (-27)

/* Format identifiers. */
#define FORMAT_XWD_X10 132
#define FORMAT_XWD_X11 133

/* Row flags passed with every delivered row. */
#define ROW_FLAGS_BASE 0x23
#define ROW_FLAG_FIRST 0x04
#define ROW_FLAG_LAST 0x08

/* Bit that fltSave sets in SaveRequest.flags. */
#define SAVE_FLAG_CONVERTED 0x1000u

/* HostBitmap.rowOrder value of a bitmap kept bottom row first. */
#define ROW_ORDER_BOTTOM_UP 2

typedef struct ImageInfo {
    int32_t format;
    int32_t host1[4];
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    int32_t host2;
    uint32_t dataSize;
    char compression[20];
    int32_t fixedZero;
    int32_t fixedOne;
} ImageInfo;

typedef struct InfoRequest {
    int32_t host0;
    int32_t fileHandle;
    ImageInfo* info;
} InfoRequest;

typedef struct HostBitmap {
    int32_t height;
    int32_t bitsPerPixel;
    void* hostData[4];
    KrnPalette palette;
    int32_t rowOrder;
} HostBitmap;

typedef int32_t (*RowCallback)(int32_t callbackContext, HostBitmap* bitmap, uint8_t* row,
                               int32_t rowFlags, int32_t rowIndex, int32_t rowCount,
                               int32_t callbackValue);

typedef struct LoadRequest {
    const char* fileName;
    HostBitmap* bitmap;
    RowCallback rowCallback;
    int32_t callbackValue;
    int32_t host[3];
    int32_t callbackContext;
} LoadRequest;

typedef struct ConvertedImage {
    int32_t host[2];
    int32_t width;
    int32_t height;
    int32_t host2;
    int32_t bytesPerLine;
} ConvertedImage;

typedef struct ColourTable {
    int32_t host[2];
    uint8_t entries[256][4]; /* blue, green, red, a byte of the host's */
} ColourTable;

typedef int32_t (*ConvertRoutine)(HostBitmap* bitmap, ConvertedImage** image,
                                  int32_t bitsPerPixel, uint32_t* flags, uint8_t** rowBuffer,
                                  int32_t rowCount, int32_t hostParam1, int32_t hostParam2,
                                  ColourTable** colours);
typedef int32_t (*GetRowRoutine)(HostBitmap* bitmap, ConvertedImage* image, uint8_t* rowBuffer,
                                 int32_t rowIndex, int32_t rowCount, uint32_t flags,
                                 int32_t hostParam1, int32_t hostParam2, ColourTable* colours);
typedef int32_t (*ReleaseRoutine)(HostBitmap* bitmap, ConvertedImage** image, uint32_t* flags,
                                  uint8_t** rowBuffer, ColourTable** colours);

typedef struct SaveRequest {
    const char* fileName;
    HostBitmap* bitmap;
    int32_t bitsPerPixel;
    int32_t format;
    uint32_t flags;
    int32_t hostParam1;
    int32_t hostParam2;
    void* hostData[2];
    ConvertRoutine convert;
    ReleaseRoutine release;
    GetRowRoutine getRow;
} SaveRequest;

#if defined(_WIN32)
#define XWD_EXPORT __declspec(dllexport)
#else
#define XWD_EXPORT __attribute__((visibility("default")))
#endif

XWD_EXPORT int32_t fltInfo(InfoRequest* request);
XWD_EXPORT int32_t fltLoad(LoadRequest* request);
XWD_EXPORT int32_t fltSave(SaveRequest* request);

#if !defined(_WIN32)
XWD_EXPORT int32_t DllMain(void* instance, uint32_t reason, void* reserved);
#endif

/* Entry point types, for hosts that resolve the entry points at run time. */
typedef int32_t (*FltInfoFn)(InfoRequest*);
typedef int32_t (*FltLoadFn)(LoadRequest*);
typedef int32_t (*FltSaveFn)(SaveRequest*);

#ifdef __cplusplus
}
#endif

#endif
