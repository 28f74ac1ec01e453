// The packing stage: a source row as PNG samples in the plan's colour type and depth.
#include "stages.h"

namespace xwdhost {
namespace pngwrite {
namespace {

// Packs `count` samples of `depth` bits, from the most significant bit of each byte.
template <typename Sample>
void pack(uint8_t* out, int32_t count, int depth, Sample sample) {
    if (depth == 8) {
        for (int32_t x = 0; x < count; ++x) out[x] = sample(x);
        return;
    }
    // Depths of 1, 2 and 4 divide 8, so `bits` reaches 8 exactly. Each sample must fit in `depth`
    // bits or it would spill into its neighbour: at depth 2, samples 1, 2, 3, 0 give 0x6C.
    unsigned acc = 0, bits = 0;
    for (int32_t x = 0; x < count; ++x) {
        acc = acc << depth | sample(x);
        bits += unsigned(depth);
        if (bits == 8) {
            *out++ = uint8_t(acc);
            acc = bits = 0;
        }
    }
    // Moves a partial last byte to the top and leaves zeros below: one-bit samples 1, 0, 1 become
    // 0xA0.
    if (bits) *out = uint8_t(acc << (8 - bits));
}

}  // namespace

void packRow(const Plan& plan, int32_t y, uint8_t* out) {
    const Bitmap& bm = *plan.bitmap;
    const uint8_t* src = bm.row(y);
    const int depth = plan.layout.bitDepth;
    const int32_t w = bm.width;
    if (bm.indexed()) {
        // The plan filled this map for grey and palette output alike, so the colour type needs no
        // test here.
        const uint8_t* map = plan.sampleOf;
        const int bits = bm.bitsPerPixel;
        if (bits == 8)
            pack(out, w, depth, [&](int32_t x) { return map[src[x]]; });
        else
            pack(out, w, depth, [&](int32_t x) { return map[packedGet(src, x, bits)]; });
        return;
    }
    switch (plan.layout.colourType) {
    case PngColourType::Rgb:
        for (int32_t x = 0; x < w; ++x, src += 4, out += 3) {
            out[0] = src[2];
            out[1] = src[1];
            out[2] = src[0];
        }
        break;
    case PngColourType::Grey: {
        // Grey output means red, green and blue are equal, so red stands for all three.
        const uint8_t* sample = plan.greySample;
        pack(out, w, depth, [&](int32_t x) { return sample[src[size_t(x) * 4 + 2]]; });
        break;
    }
    case PngColourType::Palette: {
        // Keys have 24 bits, so this value matches none and the first pixel is looked up. Runs of
        // one colour then skip the hash probe, which ends only for colours already in the plan's
        // set.
        uint32_t lastKey = 0xFFFFFFFFu;
        uint8_t lastIndex = 0;
        pack(out, w, depth, [&](int32_t x) {
            const uint32_t key = keyAt(src + size_t(x) * 4);
            if (key != lastKey) {
                lastKey = key;
                lastIndex = plan.colours.value(key);
            }
            return lastIndex;
        });
        break;
    }
    }
}

}  // namespace pngwrite
}  // namespace xwdhost
