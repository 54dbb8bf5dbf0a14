// TrueType bytes from a file into the font checker and the atlas bake, with
// stb_truetype itself instrumented (fuzz/deps). A font the checker refuses
// must also be refused by the bake; one it accepts must bake without leaving
// the bytes or the atlas, and every placed glyph must lie inside the atlas.
// The last input byte picks the pixel size (the rest is the file), so both
// small and large glyphs are drawn.
#include "view/font.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_font: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    static const float SIZES[] = {9.0f, 16.0f, 27.0f, 48.0f};
    const float px = SIZES[data[size - 1] % 4];
    const std::span<const uint8_t> ttf(data, size - 1);
    font_atlas atlas;
    const bool accepted = font_check(ttf) == nullptr;
    // Small atlases keep each bake quick; glyphs that do not fit are the point too.
    if (font_bake(ttf, px, 256, atlas) != accepted)
        fail("the bake and the checker disagree");
    if (!accepted)
        return 0;
    if (atlas.width < 1 || atlas.width > 256 || atlas.height < 1 || atlas.height > 256 ||
        atlas.bitmap.size() != static_cast<size_t>(atlas.width) * atlas.height ||
        atlas.chardata.size() != static_cast<size_t>(FONT_GLYPHS))
        fail("atlas of the wrong shape");
    for (const stbtt_bakedchar& c : atlas.chardata) {
        if (c.x0 > c.x1 || c.y0 > c.y1 || c.x1 > atlas.width || c.y1 > atlas.height)
            fail("glyph rectangle outside the atlas");
        if (!std::isfinite(c.xadvance) || !std::isfinite(c.xoff) || !std::isfinite(c.yoff))
            fail("glyph metrics not finite");
    }
    font f;
    f.chardata = atlas.chardata;
    f.width = atlas.width;
    f.height = atlas.height;
    static const char TEXT[] = " !Az09~\x7f\n\x1f";
    int16_t pos[FONT_VALUES_PER_GLYPH * sizeof TEXT], tex[FONT_VALUES_PER_GLYPH * sizeof TEXT];
    font_cursor at = font_cursor_start(10.0f, px);
    font_build_vertices(f, 500.0f, px, TEXT, at, pos, tex, static_cast<int>(sizeof TEXT));
    if (!std::isfinite(font_text_width(f.chardata.data(), TEXT)))
        fail("text width not finite");
    return 0;
}
