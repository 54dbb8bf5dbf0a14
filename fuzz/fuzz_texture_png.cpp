#include "texture.h"
#include "log.h"
#include <cstdio>
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (log_set_level(LOG_LEVEL_ERROR), true);
    (void)quiet;
    texture t;
    if (texture_decode_png(t, std::span<const uint8_t>(data, size)) && size_t(t.width) * t.height <= 1 << 20) {
        texture_caps caps{256, (size & 1) != 0};
        texture_resize_pow2(t, 0, caps);
    }
    return 0;
}
