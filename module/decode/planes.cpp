#include <cstring>

#include "decode/rows.h"
#include "decode/tables.h"
#include "decode/vector_ops.h"
#include "kernel/kernel_io.h"

namespace xwd {

namespace {

constexpr uint32_t MAX_INTERLEAVED_PLANES = 8;

// The bits of up to eight planes for the eight pixels of plane-row byte `column`, through the
// spread table: byte t of the result is pixel t's value over these planes, rows[k] giving bit k.
inline uint64_t gatherGroup(uint8_t* const* rows, uint32_t count, uint32_t column) {
    if (count == 8) {
        return PLANE_SPREAD[rows[0][column]] | (PLANE_SPREAD[rows[1][column]] << 1) |
               (PLANE_SPREAD[rows[2][column]] << 2) | (PLANE_SPREAD[rows[3][column]] << 3) |
               (PLANE_SPREAD[rows[4][column]] << 4) | (PLANE_SPREAD[rows[5][column]] << 5) |
               (PLANE_SPREAD[rows[6][column]] << 6) | (PLANE_SPREAD[rows[7][column]] << 7);
    }
    uint64_t acc = 0;
    for (uint32_t k = 0; k < count; ++k) acc |= PLANE_SPREAD[rows[k][column]] << k;
    return acc;
}

// Pixel values of the eight pixels of plane-row byte `column`, for up to 8 planes:
// planeTable[k] gives bit k.
void gatherColumn(uint32_t planes, uint8_t* const* planeTable, uint32_t column,
                  uint32_t values[8]) {
    const uint64_t acc = gatherGroup(planeTable, planes, column);
    for (uint32_t t = 0; t < 8; ++t) values[t] = static_cast<uint32_t>((acc >> (8 * t)) & 0xFFu);
}

// Packs values MSB-first into a byte buffer and stops at its end, mid-pixel if need be.
struct BitPacker {
    uint8_t* out;
    uint32_t length;
    uint32_t next = 0;
    uint64_t acc = 0;
    uint32_t accBits = 0;

    bool full() const { return next >= length; }
    void put(uint32_t value, uint32_t bits) {
        acc = (acc << bits) | value;
        accBits += bits;
        while (accBits >= 8 && next < length) {
            accBits -= 8;
            out[next++] = static_cast<uint8_t>(acc >> accBits);
        }
        if (next >= length) accBits = 0;
        acc &= (uint64_t{1} << accBits) - 1;
    }
    void flush() {
        if (accBits > 0 && next < length) out[next++] = static_cast<uint8_t>(acc << (8 - accBits));
        accBits = 0;
    }
};

}  // namespace

namespace {

// interleavePlanes once its arguments are known to be sound. The first lsbBlocks blocks of 128
// pixels of the plane rows are still LSB-first (8 planes only); the rest are MSB-first.
int32_t interleaveRows(uint32_t planes, uint8_t* output, uint32_t outputLength,
                       uint8_t* const* planeTable, uint32_t planeRowLength, uint64_t lsbBlocks) {
    const uint64_t outBits = uint64_t{8} * outputLength;
    const uint64_t planePixels = uint64_t{8} * planeRowLength;
    const uint64_t pixelsForOutput = (outBits + planes - 1) / planes;
    const uint64_t pixels = planePixels < pixelsForOutput ? planePixels : pixelsForOutput;
    if (planes == 8) {
        // One byte per pixel: the gathered column is the output, and every byte up to `pixels`
        // is written.
        if (pixels < outputLength) std::memset(output + pixels, 0, static_cast<size_t>(outputLength - pixels));
        uint8_t* rows[8];  // a local copy: the output stores could alias the table
        for (uint32_t k = 0; k < 8; ++k) rows[k] = planeTable[k];
        uint64_t x = 128 * lsbBlocks;
        transposePlanes8(rows, 0, static_cast<size_t>(lsbBlocks), true, output);
        const uint64_t blocks = (pixels - x) / 128;
        transposePlanes8(rows, static_cast<size_t>(x / 8), static_cast<size_t>(blocks), false, output + x);
        x += 128 * blocks;
        for (; x < pixels; x += 8) {
            const uint64_t acc = gatherGroup(rows, 8, static_cast<uint32_t>(x / 8));
            const uint64_t n = pixels - x < 8 ? pixels - x : 8;
            if (n == 8) {
                std::memcpy(output + x, &acc, 8);  // byte t is pixel t on the little-endian host
                continue;
            }
            for (uint32_t t = 0; t < n; ++t) output[x + t] = static_cast<uint8_t>(acc >> (8 * t));
        }
        return STATUS_SUCCESS;
    }
    std::memset(output, 0, outputLength);
    if (planes == 1) {
        const uint64_t bytes = (pixels + 7) / 8;  // pixels is a whole number of bytes here
        std::memcpy(output, planeTable[0], static_cast<size_t>(bytes));
        return STATUS_SUCCESS;
    }
    BitPacker packer{output, outputLength};
    uint32_t values[8];
    for (uint64_t x = 0; x < pixels && !packer.full(); x += 8) {
        gatherColumn(planes, planeTable, static_cast<uint32_t>(x / 8), values);
        const uint64_t inColumn = pixels - x < 8 ? pixels - x : 8;
        for (uint32_t t = 0; t < inColumn; ++t) packer.put(values[t], planes);
    }
    packer.flush();
    return STATUS_SUCCESS;
}

}  // namespace

int32_t interleavePlanes(uint8_t planes, uint8_t* output, int32_t outputLength,
                         uint8_t* const* planeTable, int32_t planeRowLength, int32_t passes) {
    if (output == nullptr || planeTable == nullptr) return STATUS_BAD_POINTER;
    // Deeper images are mask-described and go out as 32-bit pixels (mapPlanes).
    if (planes > MAX_INTERLEAVED_PLANES) return STATUS_BAD_FORMAT;
    if (passes <= 0 || outputLength <= 0 || planeRowLength <= 0 || planes == 0) {
        if (outputLength > 0) std::memset(output, 0, static_cast<uint32_t>(outputLength));
        return STATUS_SUCCESS;
    }
    // Every further pass would set the same bits again, so one pass gives the result.
    return interleaveRows(planes, output, static_cast<uint32_t>(outputLength), planeTable,
                          static_cast<uint32_t>(planeRowLength), 0);
}

namespace {

// Above 8 planes the pixel values are mask-described and go out as 32-bit pixels. The values
// are gathered plane group by plane group into the output row itself, then mapped in place.
// With lsbRows the plane rows are still LSB-first where the 128-pixel blocks take them, and
// MSB-first from the end of the last block on.
void mapPlanes(const RowPlan& plan, const PixelMap& map, uint8_t* const* planeTable, uint8_t* out,
               bool lsbRows) {
    // Locals, since stores through `values` could alias the plan.
    const uint32_t width = plan.width;
    const uint32_t planes = plan.planes;
    const uint32_t fullColumns = width / 8;
    if (map.identity) {
        // Blue, green and red are the low three groups of eight planes: each group's bytes go
        // straight to their place in the output pixels.
        uint32_t firstColumn = 0;
        if (planes >= 24) {
            transposePlanes24(planeTable, 0, fullColumns / 16, lsbRows, out);
            firstColumn = fullColumns / 16 * 16;
        }
        // The transposition wrote whole pixels; the gathers below write their groups' bytes.
        std::memset(out + 32 * size_t{firstColumn}, 0, (uint64_t{width} - 8 * firstColumn) * 4);
        for (uint32_t group = 0; group < planes && group < 24; group += 8) {
            const uint32_t count = planes - group < 8 ? planes - group : 8;
            uint8_t* rows[8];  // a local copy: the byte stores below could alias the table
            for (uint32_t k = 0; k < count; ++k) rows[k] = planeTable[group + k];
            uint8_t* o = out + group / 8 + 32 * size_t{firstColumn};
            for (uint32_t c = firstColumn; c < fullColumns; ++c, o += 32) {
                const uint64_t acc = gatherGroup(rows, count, c);
                for (uint32_t t = 0; t < 8; ++t) o[4 * t] = static_cast<uint8_t>(acc >> (8 * t));
            }
            if (width % 8 != 0) {
                const uint64_t acc = gatherGroup(rows, count, fullColumns);
                for (uint32_t t = 0; t < width % 8; ++t) o[4 * t] = static_cast<uint8_t>(acc >> (8 * t));
            }
        }
        return;
    }
    std::memset(out, 0, uint64_t{width} * 4);
    auto* values = reinterpret_cast<uint32_t*>(out);  // a kernel block, aligned for any type
    for (uint32_t group = 0; group < planes; group += 8) {
        const uint32_t count = planes - group < 8 ? planes - group : 8;
        uint8_t* rows[8];
        for (uint32_t k = 0; k < count; ++k) rows[k] = planeTable[group + k];
        for (uint32_t c = 0; c < fullColumns; ++c) {
            const uint64_t acc = gatherGroup(rows, count, c);
            uint32_t* v = values + 8 * c;
            for (uint32_t t = 0; t < 8; ++t)
                v[t] |= static_cast<uint32_t>((acc >> (8 * t)) & 0xFFu) << group;
        }
        if (width % 8 != 0) {
            const uint64_t acc = gatherGroup(rows, count, fullColumns);
            for (uint32_t t = 0; t < width % 8; ++t)
                values[8 * fullColumns + t] |= static_cast<uint32_t>((acc >> (8 * t)) & 0xFFu) << group;
        }
    }
    for (uint32_t x = 0; x < width; ++x) values[x] = mapPixel(map, values[x]);
}

// The plane-table entry that holds the file's plane j.
uint32_t tableIndex(const RowPlan& plan, uint32_t j) {
    return plan.planeOrder == PlaneOrder::MostSignificantFirst ? plan.planes - 1 - j : j;
}

// Plane rows are read in blocks of several rows per plane: one seek and one read per plane
// for a block of rows instead of one per row, and reads long enough that the kernel need not
// copy them through its read-ahead. A block is at most this many bytes (or one row where a
// row is longer): at most 512 KiB for 32 planes.
constexpr uint32_t PLANE_BLOCK_BYTES = 16 * 1024;

// Rows per block of plane rows `lineLength` bytes long, for an image `height` rows tall.
uint32_t blockRows(uint32_t lineLength, uint32_t height) {
    uint32_t rows = lineLength == 0 ? 1 : PLANE_BLOCK_BYTES / lineLength;
    if (rows > height) rows = height;
    return rows == 0 ? 1 : rows;
}

// A block of plane rows for every plane, and a table of the current row of each plane, each a
// kernel block, freed with the table that holds them.
class PlaneRows {
public:
    PlaneRows(const RowPlan& plan, uint32_t rowsPerBlock)
        : plan_(plan), blockBytes_(rowsPerBlock * plan.lineLength) {}
    ~PlaneRows() {
        if (blocks_ != nullptr) {
            for (uint32_t j = 0; j < taken_; ++j) krnFree(blocks_[j]);
            krnFree(blocks_);
        }
        if (table_ != nullptr) krnFree(table_);
    }
    PlaneRows(const PlaneRows&) = delete;
    PlaneRows& operator=(const PlaneRows&) = delete;

    // The tables, then one block per plane in file order; false when memory runs out.
    bool take() {
        table_ = static_cast<uint8_t**>(krnAlloc(plan_.planes * sizeof(uint8_t*)));
        if (table_ == nullptr) return false;
        blocks_ = static_cast<uint8_t**>(krnAlloc(plan_.planes * sizeof(uint8_t*)));
        if (blocks_ == nullptr) return false;
        for (; taken_ < plan_.planes; ++taken_) {
            blocks_[taken_] = static_cast<uint8_t*>(krnAlloc(blockBytes_));
            if (blocks_[taken_] == nullptr) return false;
        }
        return true;
    }
    // The file's plane j.
    uint8_t* block(uint32_t j) const { return blocks_[j]; }
    // The table that interleaving reads: row r of every block, in table order.
    uint8_t** point(uint32_t r) const {
        for (uint32_t j = 0; j < plan_.planes; ++j)
            table_[tableIndex(plan_, j)] = blocks_[j] + size_t{r} * plan_.lineLength;
        return table_;
    }

private:
    const RowPlan& plan_;
    uint32_t blockBytes_;
    uint8_t** table_ = nullptr;
    uint8_t** blocks_ = nullptr;
    uint32_t taken_ = 0;
};

// Reads up to `rows` plane rows of plane j from row e on into its block. Returns the complete
// rows read: fewer when the file ends early or the read fails.
uint32_t readPlaneRows(const RowPlan& plan, int32_t file, uint32_t j, uint32_t e, uint32_t rows,
                       uint8_t* block) {
    const uint64_t planeBytes = uint64_t{plan.height} * plan.lineLength;
    // The plan checked that every plane row starts below 2^32; the block is at most
    // PLANE_BLOCK_BYTES or one row, so its length fits in int32_t when a row does.
    seekTo(file, static_cast<uint32_t>(plan.dataStart + j * planeBytes +
                                       uint64_t{e} * plan.lineLength));
    const uint64_t want = uint64_t{rows} * plan.lineLength;
    if (want > INT32_MAX) return 0;
    const int32_t got = krnRead(file, block, static_cast<uint32_t>(want));
    if (got <= 0) return 0;
    if (static_cast<uint64_t>(got) >= want) return rows;
    return static_cast<uint32_t>(static_cast<uint32_t>(got) / plan.lineLength);
}

int32_t planeRowLoop(const RowPlan& plan, const PixelMap& map, int32_t file,
                     const LoadRequest* request, uint8_t* out, const PlaneRows& blocks,
                     uint32_t rowsPerBlock) {
    // LSB-first plane rows that need nothing but their bits reversed (every x86 dump) go into
    // the 128-pixel blocks of 8-plane and 24-plane true-colour images as they are; only the
    // bytes behind the blocks are reversed.
    const bool lsbRows = (plan.planes == 8 || (plan.planes >= 24 && map.identity)) &&
                         plan.normalisePlanes && plan.bitmap.reverseBits && !plan.bitmap.unitPass;
    const uint32_t lsbBlocks = lsbRows ? plan.width / 128 : 0;
    const uint32_t blockBytes = 16 * lsbBlocks;
    for (uint32_t first = 0; first < plan.height; first += rowsPerBlock) {
        const uint32_t wanted =
            plan.height - first < rowsPerBlock ? plan.height - first : rowsPerBlock;
        // Rows complete in every plane; a row missing from any plane ends the load after the
        // rows before it, as reading row by row would.
        uint32_t complete = wanted;
        for (uint32_t j = 0; j < plan.planes && complete > 0; ++j) {
            const uint32_t got = readPlaneRows(plan, file, j, first, complete, blocks.block(j));
            if (got < complete) complete = got;
        }
        for (uint32_t r = 0; r < complete; ++r) {
            uint8_t** planeTable = blocks.point(r);
            if (plan.normalisePlanes) {
                for (uint32_t j = 0; j < plan.planes; ++j)
                    normaliseBitmapLine(planeTable[j] + blockBytes, plan.lineLength - blockBytes,
                                        plan.bitmap);
            }
            if (plan.planes <= MAX_INTERLEAVED_PLANES) {
                const int32_t status = interleaveRows(plan.planes, out, plan.outLength,
                                                      planeTable, plan.lineLength, lsbBlocks);
                if (status != STATUS_SUCCESS) return status;
            } else {
                mapPlanes(plan, map, planeTable, out, lsbRows);
            }
            const int32_t result = deliverRow(request, out, first + r, plan.height);
            if (result != 1) return result;
        }
        if (complete < wanted) return STATUS_READ_FAILED;
    }
    return STATUS_SUCCESS;
}

}  // namespace

int32_t decodePlanes(const RowPlan& plan, const PixelMap& pixelMap, int32_t file,
                     const LoadRequest* request) {
    KernelBlock out;
    if (!out.take(plan.outLength)) return STATUS_NO_MEMORY;
    const uint32_t rowsPerBlock = blockRows(plan.lineLength, plan.height);
    PlaneRows rows(plan, rowsPerBlock);
    if (!rows.take()) return STATUS_NO_MEMORY;
    return planeRowLoop(plan, pixelMap, file, request, out.bytes(), rows, rowsPerBlock);
}

}  // namespace xwd
