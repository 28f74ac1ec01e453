// The deflate stage through zlib. A continued piece ends in Z_SYNC_FLUSH, which is exactly
// what joining needs: an empty stored block, a byte boundary, no final block.
#include <algorithm>
#include <cstring>

#include "stages.h"

namespace xwdhost {
namespace pngwrite {

ZlibDeflater::~ZlibDeflater() {
    if (open_) deflateEnd(&stream_);
}

size_t ZlibDeflater::deflate(const uint8_t* in, size_t size, PieceEnd end, std::vector<uint8_t>& out,
                             size_t head, const uint8_t* dictionary, size_t dictionarySize) {
    if (!open_) {
        std::memset(&stream_, 0, sizeof stream_);
        // Z_FILTERED, as libpng does for filtered rows; the default strategy is larger.
        const int strategy = filter_ == RowFilter::Adaptive ? Z_FILTERED : Z_DEFAULT_STRATEGY;
        if (deflateInit2(&stream_, level_, Z_DEFLATED, -15, 8, strategy) != Z_OK) return 0;
        open_ = true;
    } else if (deflateReset(&stream_) != Z_OK) {
        return 0;
    }
    if (dictionarySize > kDictionaryBytes) {
        dictionary += dictionarySize - kDictionaryBytes;
        dictionarySize = kDictionaryBytes;
    }
    if (dictionarySize && deflateSetDictionary(&stream_, dictionary, uInt(dictionarySize)) != Z_OK) return 0;
    auto room = [&](size_t capacity) {
        if (out.size() < head + capacity + 4) out.resize(head + capacity + 4);
        return out.data() + head;
    };
    size_t capacity = deflateBound(&stream_, uLong(size)) + 16;
    uint8_t* data = room(capacity);
    stream_.next_in = const_cast<uint8_t*>(in);
    stream_.avail_in = uInt(size);
    const bool final = end == PieceEnd::Final;
    size_t produced = 0;
    for (;;) {
        stream_.next_out = data + produced;
        stream_.avail_out = uInt(capacity - produced);
        const int ret = ::deflate(&stream_, final ? Z_FINISH : Z_SYNC_FLUSH);
        produced = capacity - stream_.avail_out;
        if (final ? ret == Z_STREAM_END : ret == Z_OK && stream_.avail_out > 0) break;
        if (ret != Z_OK && ret != Z_BUF_ERROR) return 0;
        capacity *= 2;  // not expected: the bound covers the data
        data = room(capacity);
    }
    return produced;
}

}  // namespace pngwrite
}  // namespace xwdhost
