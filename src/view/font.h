// Text: the two TrueType fonts ("fonts/Fixedsys.ttf" as type 0,
// "fonts/Terminal.ttf" as type 1, loaded whole at start-up), glyph atlases baked
// on demand per (font type, pixel size) and kept in a hash table until the
// window size changes (font_reset), measuring and drawing of text.
//
// Threads: main thread only (atlases are GL textures). The CPU halves
// (font_bake, font_text_width, font_build_vertices) touch no global state.
//
// Text is drawn in the 2D projection (x right, y up); bytes 31..127 are drawn,
// every other byte but '\n' is skipped. Type 1 is drawn 1.5 times as large.
// Tunables below.
#pragma once

#include <stb_truetype.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

inline constexpr int FONT_FIRST_GLYPH = 31;            // baked glyphs: codes 31..254
inline constexpr int FONT_GLYPHS = 224;
inline constexpr int FONT_LAST_DRAWN = 127;            // codes above are skipped
inline constexpr int FONT_ATLAS_START = 64;            // first atlas tried: 64 x 64
inline constexpr int FONT_BUFFER_BYTES = 8192;         // each of the two vertex buffers
inline constexpr int FONT_VALUES_PER_GLYPH = 12;       // 6 vertices x 2 int16 per buffer
inline constexpr int FONT_MAX_GLYPHS_PER_DRAW = FONT_BUFFER_BYTES / 2 / FONT_VALUES_PER_GLYPH;  // 341
inline constexpr float FONT_TEXCOORD_SCALE = 8192.0f;  // int16 texture coordinates = s, t x this
inline constexpr float FONT_TYPE1_SCALE = 1.5f;
inline constexpr float FONT_BASELINE = 0.75f;          // first baseline, in sizes below the top
inline constexpr float FONT_LENGTH_PAD = 0.125f;       // font_length adds size x this
inline constexpr unsigned FONT_CACHE_BUCKETS = 8;      // atlas cache at creation
inline constexpr int FONT_ATLAS_MAX_SIDE = 16384;      // glyph rectangles are int16: larger sides would wrap
inline constexpr int FONT_COMPONENT_DEPTH_MAX = 8;     // composite glyphs nested deeper are refused
inline constexpr uint32_t FONT_GLYPH_VERTICES_MAX = 1 << 16;  // outline vertices per glyph, components expanded

// One atlas per font type and pixel size.
struct font {
    std::vector<stbtt_bakedchar> chardata;  // FONT_GLYPHS records, codes 31..254
    unsigned texture_id = 0;                // GL alpha texture holding the atlas
    int width = 0;                          // atlas size in pixels
    int height = 0;
};

void font_init();                                                  // loads both fonts (missing or refused by font_check: FATAL), creates the cache
void font_select(int type);                                        // the font of the next text operations: 0 or 1
int font_selected();                                               // the font font_select chose last (0 at start)
const font* font_find(float size);                                 // atlas for the selected font at size (x1.5 for type 1); none for other types
float font_length(float size, std::string_view text);              // widest line in pixels + size x 0.125; 0 without an atlas
void font_render(float x, float y, float size, std::string_view text);  // first line's top at y, current colour
void font_reset();                                                 // drops every atlas (window size changed)
unsigned long font_draw_calls();                                   // glDrawArrays issued by font_render since start

// ---- CPU halves ---------------------------------------------------------------
struct font_atlas {
    std::vector<stbtt_bakedchar> chardata;  // FONT_GLYPHS records
    std::vector<uint8_t> bitmap;            // width x height alpha bytes
    int width = 0;
    int height = 0;
    bool complete = false;                  // every glyph found room
};
// Why a TrueType file cannot be drawn (nullptr: it can). Checks everything
// stb_truetype follows while baking glyphs 31..254: the collection header,
// table bounds, the character map it picks, glyph ids against the glyph count,
// metrics, glyph locations and outlines (points inside their boxes, boxes not
// inverted, components placed by offsets, not nested past the limit).
// font_offset: where the font starts (a collection's first font).
const char* font_check(std::span<const uint8_t> ttf, int* font_offset = nullptr);
// Bakes glyphs 31..254 at pixel height size, starting at 64 x 64 and doubling
// the smaller side (the height when equal) until all fit or both sides reach
// max_size (at most FONT_ATLAS_MAX_SIDE). False when font_check refuses the
// font or size is not positive. Records of glyphs that found no room are zero.
bool font_bake(std::span<const uint8_t> ttf, float size, int max_size, font_atlas& out);
// Width of the widest line: the sum of the advances of bytes 31..127.
float font_text_width(const stbtt_bakedchar* chardata, std::string_view text);
// Where a text draw stands: the next byte, the pen and the baseline (below the top).
struct font_cursor {
    size_t next = 0;
    float origin_x = 0.0f;  // where each line starts
    float pen_x = 0.0f;
    float baseline = 0.0f;
};
font_cursor font_cursor_start(float x, float size);  // pen at x, baseline size x 0.75 below the top
// Glyph quads for up to max_glyphs drawable bytes of text from at.next on (at
// advances past what was used): 12 int16 positions and 12 int16 texture
// coordinates (x FONT_TEXCOORD_SCALE) per glyph, the first line's top at top_y.
// Returns the number of glyphs written.
int font_build_vertices(const font& f, float top_y, float size, std::string_view text, font_cursor& at,
                        int16_t* positions, int16_t* texcoords, int max_glyphs);
