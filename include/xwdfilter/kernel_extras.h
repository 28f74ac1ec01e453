/* Host-side extras of the reference imaging kernel. The filter module never calls these;
 * hosts use them to read and free the palettes that a load leaves in a HostBitmap, to hand
 * the module bytes that are already in memory as a file, and to learn an input's length. */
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

/* Memory files. The host registers a block of its memory under a name; krnOpen of that name
 * with KRN_OPEN_READ_FLAGS and KRN_OPEN_READ_PERMISSION then gives a handle on which krnRead,
 * krnSeek and krnClose behave as on a disk file holding those bytes (reads past the end come
 * up short, a seek past the end is taken). Opening such a name for writing fails.
 *
 * Names are the prefix below followed by anything. krnOpen never passes a name with this
 * prefix to the file system: its first byte, 0x01, is not allowed in Windows file names and no
 * ordinary POSIX path starts with it. A host that hands the kernel names it was given (a
 * server's requests, a command line) must therefore keep them out of this space: a relative
 * path that starts with the prefix names the same file as "./" followed by it.
 *
 * krnMemFileAdd, krnMemFileAddDescriptor, krnMemFileAddSource and krnMemFileAddOutput choose
 * the name themselves:
 * the prefix and 128 random bits in hexadecimal, which nobody can guess, so that only what the
 * registration returned reaches the memory file. krnMemFileRegister takes the host's own name,
 * which anyone who knows it can open.
 *
 * The bytes are not copied: they must stay valid and unchanged until the name is unregistered,
 * after which the host frees them. Unregistering fails with KRN_MEMFILE_BUSY while a handle
 * on the name is open. All functions are thread-safe. */
#define KRN_MEMFILE_PREFIX "\001krnmem:"
/* Room for a name the kernel chooses: the prefix, 32 hexadecimal digits, the final zero. */
#define KRN_MEMFILE_NAME_SIZE 48

#define KRN_MEMFILE_OK 0
#define KRN_MEMFILE_BAD_ARGUMENT (-1) /* name without the prefix, null name, null data */
#define KRN_MEMFILE_EXISTS (-2)       /* the name is registered already */
#define KRN_MEMFILE_NOT_FOUND (-3)    /* no such name (unregister) */
#define KRN_MEMFILE_BUSY (-4)         /* a handle on the name is still open (unregister) */
#define KRN_MEMFILE_NO_MEMORY (-5)
#define KRN_MEMFILE_FAILED (-6)       /* no random source for a fresh name */

/* Registers `size` bytes at `data` (null allowed for size 0) under `name`. */
KRN_API int32_t krnMemFileRegister(const char* name, const void* data, uint64_t size);
/* Registers `size` bytes at `data` under a fresh name, written with its final zero to `name`
 * (KRN_MEMFILE_NAME_SIZE bytes). */
KRN_API int32_t krnMemFileAdd(const void* data, uint64_t size, char* name);
/* A file the host opened for reading, under a fresh name (written to `name` as above): krnOpen
 * of the name reads the file through the descriptor `fd`, whatever is renamed over its path
 * later, except its first `headSize` bytes, which come from a copy of `head` taken now. A host
 * that has checked those bytes (an image's header) thus knows every reader of the name sees
 * the same. The file is as long as it is at the call (a regular file; it must hold the head):
 * what it gains later is not read, and reads of what it loses come up short. The kernel owns
 * `fd` from the call on, also when it fails, and closes it when the name is unregistered. */
KRN_API int32_t krnMemFileAddDescriptor(int32_t fd, const void* head, uint64_t headSize,
                                        char* name);
/* An input whose bytes the host hands out itself (an image still arriving through a pipe),
 * under a fresh name (written to `name` as above). krnRead on a handle of the name calls
 * `read(context, offset, buffer, count)`, which puts up to `count` bytes of the input from
 * `offset` on at `buffer` and returns how many (fewer only at the input's end; it may wait for
 * them first) or -1 when it cannot; krnFileLength calls `length(context)`, which is -1 while the
 * input's length is not known. The kernel copies the struct; it calls the functions from the
 * threads that read, one call at a time for each handle, until the name is unregistered. */
typedef struct KrnMemFileSource {
  void* context;
  int64_t (*read)(void* context, uint64_t offset, void* buffer, uint32_t count);
  int64_t (*length)(void* context);
} KrnMemFileSource;
KRN_API int32_t krnMemFileAddSource(const KrnMemFileSource* source, char* name);
/* An output in memory under a fresh name (written to `name` as above): krnOpen of the name with
 * KRN_OPEN_WRITE_FLAGS and KRN_OPEN_WRITE_PERMISSION gives a handle whose writes the kernel
 * keeps (an open truncates, as for a disk file; it cannot be opened for reading), and
 * krnMemFileOutput shows them. */
KRN_API int32_t krnMemFileAddOutput(char* name);
/* The bytes written to the output `name`: *data (null when there are none) and *size, valid
 * until the name is unregistered; KRN_MEMFILE_BUSY while a handle on it is open. */
KRN_API int32_t krnMemFileOutput(const char* name, const void** data, uint64_t* size);
/* Removes the name; handles opened later fail. */
KRN_API int32_t krnMemFileUnregister(const char* name);

/* Bytes in an open kernel file: a memory file's size, or a regular disk file's size now.
 * -1 for a handle that is not open, and for inputs without a length (pipes, terminals). */
KRN_API int64_t krnFileLength(int32_t file);
/* Write buffering, for a host that checks its outcome. Between krnWriteBufferBegin and
 * krnWriteBufferEnd on one thread, files that this thread opens for writing keep up to 256 KiB
 * of written bytes before they go to the system, so that many small krnWrite calls cost few
 * system calls. When buffered bytes cannot all be written, the krnWrite that needed their room
 * fails (returns -1), as does every later write to that file; the last bytes go at krnClose,
 * whose result a module need not examine. krnWriteBufferEnd ends the buffering and returns 0
 * when every file opened under it was closed with all its bytes written, -1 otherwise (a
 * failed write at close, a file still open, or no krnWriteBufferBegin before it). Begin
 * returns 0, or -1 when buffering is on already or no memory is left. Files opened without it
 * write straight through: a failure shows at the krnWrite that caused it. */
KRN_API int32_t krnWriteBufferBegin(void);
KRN_API int32_t krnWriteBufferEnd(void);

#ifdef __cplusplus
}
#endif

#endif
