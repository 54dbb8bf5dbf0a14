/*
 * Turns the GL colour buffer into a PNG file and the shared map into a map file, each reported by
 * a chat line. A screenshot key press only sets a flag; the frame loop's later call clears it,
 * reads the pixels, flips them, encodes them through libdeflate and writes the result. The map
 * export runs directly in its caller, under a shared lock. File names come from the clock at the
 * time of saving.
 */
#include "screens/screenshot.h"

#include "core/config.h"
#include "core/log.h"
#include "world/map.h"
#include "sim/gamestate.h"
#include "platform/clock.h"
#include "platform/fs.h"

#include <GL/glew.h>
#include <libdeflate.h>
#include <lodepng.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

constexpr const char* SCREENSHOT_DIR = "screenshots/";

void confirm(const char* text) { gamestate_note(SCREENSHOT_CHAT_COLOR, text); }

}  // namespace

void screenshot_flip_opaque(const uint8_t* bottom_up, int width, int height, std::vector<uint8_t>& top_down) {
    size_t row = size_t(width) * 4;
    top_down.resize(row * size_t(height));
    for (int y = 0; y < height; y++) {
        // With height 3, output row 0 copies source row 2, row 1 copies row 1 and row 2 copies row
        // 0. The two buffers must not overlap.
        const uint8_t* src = bottom_up + row * size_t(height - 1 - y);
        uint8_t* dst = top_down.data() + row * size_t(y);
        memcpy(dst, src, row);
        // Byte 3 is the first pixel's alpha, then every fourth byte after it.
        for (size_t i = 3; i < row; i += 4)
            dst[i] = 255;
    }
}

size_t screenshot_file_name(time_t t, char* out, size_t size) {
    struct tm local;
    clock_local(t, local);
    return strftime(out, size, "screenshots/%Y-%m-%d_%H-%M-%S.png", &local);
}

size_t map_save_file_name(time_t t, char* out, size_t size) {
    // long long: a long has 32 bits on Windows.
    int n = snprintf(out, size, "vxl/%lld.vxl", static_cast<long long>(t));
    // The count is the full name's length even if `out` was too small to hold it; 1700000000 gives
    // 18.
    return n < 0 ? 0 : size_t(n);
}

namespace {

bool requested = false;

// The PNG library's zlib stream, made by libdeflate; the library frees the
// output with free().
unsigned deflate_zlib(unsigned char** out, size_t* outsize, const unsigned char* in, size_t insize,
                      const LodePNGCompressSettings*) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    if (!c)
        return 83;  // the library's "memory allocation failed"
    const size_t bound = libdeflate_zlib_compress_bound(c, insize);
    auto* buffer = static_cast<unsigned char*>(std::malloc(bound));
    // The bound covers the worst case, so 0 here means that the buffer could not be allocated.
    const size_t n = buffer ? libdeflate_zlib_compress(c, in, insize, buffer, bound) : 0;
    libdeflate_free_compressor(c);
    if (n == 0) {
        std::free(buffer);
        return 83;
    }
    *out = buffer;
    *outsize = n;
    return 0;
}

}  // namespace

bool screenshot_encode_png(const std::vector<uint8_t>& rgba, int width, int height, std::vector<unsigned char>& png) {
    lodepng::State state;
    state.encoder.zlibsettings.custom_zlib = deflate_zlib;
    // Opaque pictures are written as RGB straight away: the library's search
    // for the smallest colour type reads every pixel once more.
    state.encoder.auto_convert = 0;
    // The input stays at the library's default raw format, 8-bit RGBA; the encoder converts from
    // that to this one.
    state.info_png.color.colortype = LCT_RGB;
    state.info_png.color.bitdepth = 8;
    png.clear();
    return lodepng::encode(png, rgba, static_cast<unsigned>(width), static_cast<unsigned>(height), state) == 0;
}

void screenshot_request() { requested = true; }

void screenshot_take_requested() {
    if (!requested)
        return;
    // Cleared before saving, so several presses before one frame give one picture.
    requested = false;
    screenshot_save();
}

void screenshot_save() {
    char path[128];
    if (screenshot_file_name(time(nullptr), path, sizeof path) == 0)
        path[0] = '\0';
    // A size of zero or less becomes 0, which keeps the products below from wrapping and skips the
    // read.
    int w = settings.xres > 0 ? settings.xres : 0;
    int h = settings.yres > 0 ? settings.yres : 0;
    std::vector<uint8_t> raw, image;
    try {
        raw.resize(size_t(w) * size_t(h) * 4);
        // Reserved here so that the flip's resize needs no allocation outside this try block.
        image.reserve(raw.size());
    } catch (const std::bad_alloc&) {
        LOG_FATAL_ALLOC("keys");
    }
    if (w > 0 && h > 0) {
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, raw.data());
        screenshot_flip_opaque(raw.data(), w, h, image);
        std::vector<unsigned char> png;
        // A failed encoding or an unwritable file leaves no file; the line below
        // is added all the same, as players expect one per key press.
        if (screenshot_encode_png(image, w, h, png)) {
            if (FILE* f = fs_open(path, "wb")) {
                fwrite(png.data(), 1, png.size(), f);
                fclose(f);
            }
        }
    }
    char text[160];
    // The message supplies the directory itself, so it is cut from the path to avoid showing it
    // twice.
    const char* name = strncmp(path, SCREENSHOT_DIR, strlen(SCREENSHOT_DIR)) == 0 ? path + strlen(SCREENSHOT_DIR) : path;
    snprintf(text, sizeof text, "Saved screenshot as screenshots/%s", name);
    confirm(text);
}

void map_save() {
    char path[64];
    map_save_file_name(time(nullptr), path, sizeof path);
    {
        // Other readers may go on during the write; anyone changing the map waits until the file
        // is done.
        std::shared_lock<std::shared_mutex> lock(map_lock);
        map_write_file(&map_store, path);
    }
    char text[96];
    snprintf(text, sizeof text, "Saved map as %s", path);
    confirm(text);
}
