/* Control interface of libfaultkernel, a test double of the imaging kernel.
 *
 * libfaultkernel exports the ten kernel functions of xwdfilter/kernel.h and the host extras of
 * xwdfilter/kernel_extras.h. Each forwards to the reference kernel's implementation, except
 * where a test has planned a fault. Along the way it counts calls, tracks what is outstanding
 * (blocks, open files, palettes) and logs every call.
 *
 * Numbering: "the Nth call" counts the calls of that function since the last fkReset, from 1.
 * A plan for N = 0 is never carried out. Every fault plan is one-shot except fkFailEveryOpen
 * and the memory budget.
 *
 * fkReset forgets, but does not invalidate, what is outstanding: a block, file or palette from
 * before the reset may still be freed or closed normally; it is no longer counted.
 *
 * Thread-safe; all state is global to the process. */
#ifndef FAULTKERNEL_H
#define FAULTKERNEL_H

#include <stdint.h>

#include "xwdfilter/kernel.h"
#include "xwdfilter/kernel_extras.h"

#if defined(_WIN32) && defined(FAULTKERNEL_BUILD)
#define FK_API __declspec(dllexport)
#elif defined(_WIN32)
#define FK_API __declspec(dllimport)
#elif defined(FAULTKERNEL_BUILD)
#define FK_API __attribute__((visibility("default")))
#else
#define FK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The counted and logged functions. */
typedef enum FkFunction {
  FK_OPEN = 0,
  FK_CLOSE,
  FK_SEEK,
  FK_READ,
  FK_WRITE,
  FK_ALLOC,
  FK_FREE,
  FK_FIXED_PALETTE,
  FK_GREY_PALETTE,
  FK_PALETTE_FROM_TABLE,
  FK_PALETTE_COUNT, /* host extras from here on */
  FK_PALETTE_ENTRIES,
  FK_PALETTE_FREE,
  FK_MARK, /* not a kernel function: an entry a test put into the log with fkLogMark */
  FK_FUNCTION_COUNT
} FkFunction;

/* Misuse seen since the last reset (bits of fkErrors). */
#define FK_ERROR_UNKNOWN_FREE 0x01    /* krnFree of a block not outstanding (double or bad free) */
#define FK_ERROR_NULL_FREE 0x02       /* krnFree(NULL), which the module never does */
#define FK_ERROR_UNKNOWN_CLOSE 0x04   /* krnClose of a handle not open */
#define FK_ERROR_UNKNOWN_FILE 0x08    /* krnSeek, krnRead or krnWrite on a handle not open */
#define FK_ERROR_UNKNOWN_PALETTE 0x10 /* an extra given a palette not made here or freed */

/* One logged call. */
typedef struct FkLogEntry {
  int32_t function; /* FkFunction */
  int32_t file;     /* handle for krnClose, krnSeek, krnRead, krnWrite and krnOpen's result;
                       else -1 */
  int64_t argument; /* krnOpen: open flags; krnSeek: offset; krnRead, krnWrite: count asked;
                       krnAlloc: size; krnFree: size of the block, -1 if unknown;
                       krnFixedPalette, krnGreyPalette: bits per pixel;
                       krnPaletteFromTable: entry count; extras: 0; FK_MARK: the test's value */
  int64_t result;   /* the value returned (handle, position, bytes, count); for a pointer 1 if
                       non-null, 0 if null; 0 for the void functions */
  int32_t injected; /* 1 when the fault kernel forced this result, else 0 */
  int32_t reserved;
} FkLogEntry;

/* Back to the initial state: counters, plans, budget, error flags, outstanding counts, peak,
 * log (and its capacity) all cleared. */
FK_API void fkReset(void);

/* ---- faults ---- */
/* The Nth krnAlloc returns null. */
FK_API void fkFailAllocAt(uint64_t n);
/* krnAlloc returns null whenever the outstanding bytes would exceed `bytes`; negative: none. */
FK_API void fkSetMemoryBudget(int64_t bytes);
/* The Nth krnRead reads and returns count - 1 bytes (0 for a count of 1; -1 for a count of 0,
 * which cannot come up shorter). */
FK_API void fkShortReadAt(uint64_t n);
/* The Nth krnWrite writes and returns count - 1 bytes (likewise 0 for 1, -1 for 0). */
FK_API void fkShortWriteAt(uint64_t n);
/* The Nth krnOpen returns -1 without opening anything. */
FK_API void fkFailOpenAt(uint64_t n);
/* While on (non-zero), every krnOpen returns -1. */
FK_API void fkFailEveryOpen(int32_t on);
/* The Nth call of any palette maker (krnFixedPalette, krnGreyPalette, krnPaletteFromTable,
 * counted together) returns null. */
FK_API void fkFailPaletteAt(uint64_t n);

/* ---- counters and tracking ---- */
/* Calls of one function since the reset (FK_MARK: marks logged). 0 for other values. */
FK_API uint64_t fkCallCount(int32_t function);
/* Blocks from krnAlloc not yet freed, and their bytes; the most bytes outstanding at once. */
FK_API int64_t fkOutstandingBlocks(void);
FK_API int64_t fkOutstandingBytes(void);
FK_API int64_t fkPeakBytes(void);
/* Files opened and not yet closed. */
FK_API int64_t fkOutstandingFiles(void);
/* Palettes made (by any maker) and not yet freed with krnPaletteFree. */
FK_API int64_t fkOutstandingPalettes(void);
/* FK_ERROR_* bits of the misuse seen. */
FK_API uint32_t fkErrors(void);

/* ---- log ---- */
/* Entries are kept in call order up to the capacity (default 65536); later calls are only
 * counted as dropped. Setting the capacity clears the log; 0 turns logging off. */
FK_API void fkSetLogCapacity(uint32_t entries);
FK_API uint32_t fkLogCount(void);
FK_API uint64_t fkLogDropped(void);
/* Copies entry `index` (0 = oldest) to *entry; returns 1, or 0 when there is no such entry. */
FK_API int32_t fkLogEntry(uint32_t index, FkLogEntry* entry);
/* Adds an FK_MARK entry with the test's value, e.g. from a RowCallback, so that host events
 * and kernel calls share one sequence. */
FK_API void fkLogMark(int64_t value);
/* "krnOpen", ..., "mark"; "?" for other values. */
FK_API const char* fkFunctionName(int32_t function);

#ifdef __cplusplus
}
#endif

#endif
