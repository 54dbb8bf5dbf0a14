// PNG bytes from a file (or a server's news picture) into the decoder, then the
// resampling to the driver's limits. The decoder refuses any chunk whose CRC
// does not match, which almost every mutation breaks: the harness recomputes
// the CRC of every whole chunk first, so the mutants reach the chunk parsers
// and the image decoding behind them. A decoded image must have the size it
// claims, and the resampled one the size it was fitted to.
#include "core/log.h"
#include "view/texture.h"

#include <libdeflate.h>
#include <lodepng.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr uint64_t MAX_CLAIMED_PIXELS = uint64_t{1} << 22;

uint32_t be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Chunks follow the 8-byte signature: length, type, data, CRC over type and data.
void fix_chunk_crcs(std::vector<uint8_t>& png) {
    size_t at = 8;
    while (at + 12 <= png.size()) {
        const uint32_t length = be32(&png[at]);
        if (length > png.size() - at - 12)
            return;
        const uint32_t crc = libdeflate_crc32(0, &png[at + 4], length + 4);
        uint8_t* out = &png[at + 8 + length];
        out[0] = static_cast<uint8_t>(crc >> 24);
        out[1] = static_cast<uint8_t>(crc >> 16);
        out[2] = static_cast<uint8_t>(crc >> 8);
        out[3] = static_cast<uint8_t>(crc);
        at += 12 + length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (log_set_level(LOG_LEVEL_ERROR), true);
    (void)quiet;
    std::vector<uint8_t> png(data, data + size);
    fix_chunk_crcs(png);
    // A header may claim billions of pixels, and the decoder then asks for that
    // much memory. Outside pictures (news) have their size checked before they
    // are decoded, the assets are our own: the harness checks as the callers do.
    unsigned claimed_w = 0, claimed_h = 0;
    lodepng::State state;
    if (lodepng_inspect(&claimed_w, &claimed_h, &state, png.data(), png.size()) == 0 &&
        uint64_t{claimed_w} * claimed_h > MAX_CLAIMED_PIXELS)
        return 0;
    texture t;
    if (!texture_decode_png(t, png))
        return 0;
    if (t.width <= 0 || t.height <= 0 || t.pixels.size() != size_t(t.width) * size_t(t.height) * 4)
        std::abort();
    const texture_caps caps{256, (size & 1) != 0};
    const int w = t.width, h = t.height;
    if (texture_resize_pow2(t, 0, caps)) {
        if (t.width > 256 || t.height > 256 || t.pixels.size() != size_t(t.width) * size_t(t.height) * 4)
            std::abort();
    } else if (t.width != w || t.height != h) {
        std::abort();
    }
    return 0;
}
