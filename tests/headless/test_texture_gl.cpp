// Textures and text on a real GL context (Mesa under Xvfb, through
// scripts/headless.sh): uploads, the built textures, minimap tiles, quad drawing
// and text drawing checked by reading the pixels back.
#include "view/font.h"
#include "view/texture.h"

#include "headless_gl.h"
#include "core/log.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include "log_capture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Loads textures and fonts from a generated folder into one GL context and compares what GL holds
// or draws with values worked out in the test. The suite setup opens the context, writes the
// folder and loads everything while standing in it; the cases then share those textures and the
// font cache. Drawing cases clear an 800 x 600 picture, draw, grab the frame and count or probe
// its pixels. The selected font is shared state too, so it is set back before each case.
constexpr int W = 800, H = 600;

// The position in this list is part of the test data: make_fixture() gives image i the red value i
// * 8, and the loading test works it out again from the same index. The last of the 29 paths has
// index 28 and red 224; from index 32 on the byte would wrap and colours would repeat.
const char* const PNG_PATHS[] = {
    "png/splash.png",      "png/health.png",       "png/block.png",        "png/grenade.png",
    "png/semiammo.png",    "png/smgammo.png",      "png/shotgunammo.png",  "png/semi.png",
    "png/smg.png",         "png/shotgun.png",      "png/white.png",        "png/target.png",
    "png/indicator.png",   "png/player.png",       "png/medical.png",      "png/intel.png",
    "png/command.png",     "png/tracer.png",       "png/ui/wait.png",      "png/ui/join.png",
    "png/ui/reload.png",   "png/ui/bg.png",        "png/ui/input.png",     "png/ui/box_empty.png",
    "png/ui/box_check.png", "png/ui/collapsed.png", "png/ui/expanded.png", "png/ui/flags.png",
    "png/ui/alert.png",
};

// The PNG textures, in the order of the paths above (the registry's own order).
constexpr texture_id TEXTURES[] = {
    texture_id::SPLASH,       texture_id::HEALTH,       texture_id::BLOCK,        texture_id::GRENADE,
    texture_id::AMMO_SEMI,    texture_id::AMMO_SMG,     texture_id::AMMO_SHOTGUN, texture_id::GUN_SEMI,
    texture_id::GUN_SMG,      texture_id::GUN_SHOTGUN,  texture_id::WHITE,        texture_id::TARGET,
    texture_id::INDICATOR,    texture_id::PLAYER,       texture_id::MEDICAL,      texture_id::INTEL,
    texture_id::COMMAND,      texture_id::TRACER,       texture_id::UI_WAIT,      texture_id::UI_JOIN,
    texture_id::UI_RELOAD,    texture_id::UI_BG,        texture_id::UI_INPUT,     texture_id::UI_BOX_EMPTY,
    texture_id::UI_BOX_CHECK, texture_id::UI_COLLAPSED, texture_id::UI_EXPANDED,  texture_id::UI_FLAGS,
    texture_id::UI_ALERT,
};
// This catches a path or id added on one side only. Two swapped entries pass here and show up as a
// wrong red value in the loading test.
static_assert(std::size(PNG_PATHS) == std::size(TEXTURES));

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// Returns false when either file cannot be opened. The final result is that of closing the output,
// because buffered bytes may only reach the disk then.
bool copy_file(const std::string& from, const std::string& to) {
    FILE* in = fopen(from.c_str(), "rb");
    if (!in)
        return false;
    FILE* out = fopen(to.c_str(), "wb");
    if (!out) {
        fclose(in);
        return false;
    }
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0)
        fwrite(buf, 1, n, out);
    fclose(in);
    return fclose(out) == 0;
}

// Prefers the generated asset and falls back to a system font, stored under the same target name,
// so that the fixture also works where the assets were not built.
bool copy_font(const char* name, const char* fallback, const std::string& to) {
    return copy_file(std::string(TESSAROCK_ASSET_DIR) + "/fonts/" + name, to) || copy_file(fallback, to);
}

// A working directory of our own: every PNG as a small image of its own colour
// (100 x 20, so that it needs resizing without power-of-two support), one of
// them broken, and the two fonts.
std::string make_fixture() {
    const std::string dir = std::string(TESSAROCK_BINARY_DIR) + "/test_texture_gl_fixture";
    // The results of mkdir are ignored because the folder stays behind after a run; the next run
    // finds it there and overwrites the files.
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/png").c_str(), 0755);
    mkdir((dir + "/png/ui").c_str(), 0755);
    mkdir((dir + "/fonts").c_str(), 0755);
    for (size_t i = 0; i < std::size(PNG_PATHS); i++) {
        const std::string path = dir + "/" + PNG_PATHS[i];
        // This one file holds plain text, which gives the tests an image that exists but cannot be
        // decoded.
        if (std::string(PNG_PATHS[i]) == "png/ui/reload.png") {
            FILE* f = fopen(path.c_str(), "wb");
            fputs("this is no png", f);
            fclose(f);
            continue;
        }
        std::vector<uint8_t> rgba(100 * 20 * 4);
        for (size_t p = 0; p < rgba.size(); p += 4) {
            rgba[p] = static_cast<uint8_t>(i * 8);
            rgba[p + 1] = 200;
            rgba[p + 2] = 50;
            rgba[p + 3] = 255;
        }
        lodepng::encode(path, rgba, 100, 20);
    }
    // An empty result means that neither font source could be copied; SetUp() turns it into a
    // failure of each case.
    if (!copy_font("Fixedsys.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", dir + "/fonts/Fixedsys.ttf") ||
        !copy_font("Terminal.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", dir + "/fonts/Terminal.ttf"))
        return "";
    return dir;
}

// Moves the process into a folder for the lifetime of the object, since paths such as
// "png/splash.png" resolve against the working directory. If the old folder cannot be read, "." is
// kept, and the destructor then stays where it is.
struct Cwd {
    std::string saved;
    explicit Cwd(const std::string& dir) {
        char buf[4096];
        saved = getcwd(buf, sizeof buf) ? buf : ".";
        EXPECT_EQ(chdir(dir.c_str()), 0);
    }
    // The negation uses the result, as a plain cast to void does not quiet the unused-result
    // warning in GCC.
    ~Cwd() { (void)!chdir(saved.c_str()); }
};

// Reads level 0 back as RGBA. The buffer is sized from the record, so its width and height must
// match what GL holds, or glGetTexImage would write past the end. Rows of 4-byte pixels always
// meet the pack alignment of 4, so no padding appears between them.
std::vector<uint8_t> read_texture(const texture& t) {
    std::vector<uint8_t> out(static_cast<size_t>(t.width) * t.height * 4);
    glBindTexture(GL_TEXTURE_2D, t.texture_id);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return out;
}

GLint min_filter(const texture& t) {
    GLint v = 0;
    glBindTexture(GL_TEXTURE_2D, t.texture_id);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &v);
    glBindTexture(GL_TEXTURE_2D, 0);
    return v;
}

// A pixel counts as lit when a colour channel is not zero; alpha is left out, so an opaque black
// background stays unlit.
bool lit(const uint8_t* p) { return p[0] | p[1] | p[2]; }
int lit_in(const HeadlessFrame& f, int x0, int y0, int x1, int y1) { return f.count(x0, y0, x1, y1, lit); }
int lit_total(const HeadlessFrame& f) { return lit_in(f, 0, 0, W, H); }

void begin_2d() {
    headless_gl_begin_2d(W, H, 0, 0, 0);
    // The current colour outlives a draw and tints textured quads, so it is set to white for each
    // picture.
    glColor4f(1, 1, 1, 1);
}

void expect_state_restored() {
    // Starts at -1 so that a query which writes nothing is not mistaken for "no texture bound".
    GLint bound = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    GLfloat m[16];
    glGetFloatv(GL_TEXTURE_MATRIX, m);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(m[i], (i % 5 == 0) ? 1.0f : 0.0f);
}

struct TextureGl : ::testing::Test {
    static HeadlessGl gl;
    static std::string fixture;
    static bool ready;
    static void SetUpTestSuite() {
        ready = headless_gl_open(gl, W, H);
        // Setup only records the failure by returning early; SetUp() reports it in each case
        // through ready and fixture.
        if (!ready)
            return;
        fixture = make_fixture();
        if (fixture.empty())
            return;
        // Must live until both calls below have returned, because the files are opened by relative
        // path.
        Cwd cwd(fixture);
        texture_init();
        font_init();
    }
    static void TearDownTestSuite() {
        if (ready)
            headless_gl_close(gl);
    }
    void SetUp() override {
        ASSERT_TRUE(ready) << "no GL context";
        ASSERT_FALSE(fixture.empty()) << "no font to copy into the fixture";
        // Cases leave other fonts selected, the line-length case even one that does not exist, so
        // each starts again from font 0.
        font_select(0);
    }
};
HeadlessGl TextureGl::gl;
std::string TextureGl::fixture;
bool TextureGl::ready = false;

TEST_F(TextureGl, EveryTextureLoadsAndTheBrokenOneIsUntextured) {
    const texture_caps caps = texture_caps_query();
    ASSERT_GT(caps.max_size, 0);
    for (size_t i = 0; i < std::size(TEXTURES); i++) {
        SCOPED_TRACE(PNG_PATHS[i]);
        const texture& t = texture_get(TEXTURES[i]);
        if (TEXTURES[i] == texture_id::UI_RELOAD) {
            EXPECT_EQ(t.texture_id, 0u);
            continue;
        }
        ASSERT_NE(t.texture_id, 0u);
        // Without support for other sizes, each side grows to the next power of two: 100 to 128
        // and 20 to 32.
        EXPECT_EQ(t.width, caps.npot ? 100 : 128);
        EXPECT_EQ(t.height, caps.npot ? 20 : 32);
        const bool linear = TEXTURES[i] == texture_id::UI_WAIT || TEXTURES[i] == texture_id::UI_FLAGS ||
                            TEXTURES[i] == texture_id::UI_ALERT;
        EXPECT_EQ(min_filter(t), linear ? GL_LINEAR : GL_NEAREST);
        // the GL copy holds the file's pixels, fitted to the driver; the
        // record lets go of its own copy once uploaded
        texture want;
        want.width = 100;
        want.height = 20;
        want.pixels.resize(100 * 20 * 4);
        for (size_t p = 0; p < want.pixels.size(); p += 4) {
            want.pixels[p] = static_cast<uint8_t>(i * 8);
            want.pixels[p + 1] = 200;
            want.pixels[p + 2] = 50;
            want.pixels[p + 3] = 255;
        }
        // The expected pixels go through the same fitting as the loaded ones, so the comparison
        // holds with and without power-of-two support.
        texture_resize_pow2(want, 0, caps);
        EXPECT_EQ(read_texture(t), want.pixels);
        EXPECT_TRUE(t.pixels.empty());
    }
    EXPECT_TRUE(texture_get(texture_id::COLOR_PALETTE).pixels.empty());
    EXPECT_TRUE(texture_get(texture_id::GRADIENT).pixels.empty());
    EXPECT_EQ(read_texture(texture_get(texture_id::COLOR_PALETTE)), texture_palette_pixels());
    EXPECT_EQ(min_filter(texture_get(texture_id::COLOR_PALETTE)), GL_NEAREST);
    EXPECT_EQ(read_texture(texture_get(texture_id::GRADIENT)), texture_gradient_pixels());
    EXPECT_EQ(min_filter(texture_get(texture_id::GRADIENT)), GL_LINEAR);
    EXPECT_EQ(texture_get(texture_id::MINIMAP).width, 512);
    EXPECT_EQ(texture_get(texture_id::MINIMAP).height, 512);
    EXPECT_TRUE(texture_get(texture_id::MINIMAP).pixels.empty());
    EXPECT_NE(texture_get(texture_id::MINIMAP).texture_id, 0u);
    // Four zero bytes are a single, fully transparent pixel.
    EXPECT_EQ(read_texture(texture_get(texture_id::DUMMY)), std::vector<uint8_t>(4, 0));
}

TEST_F(TextureGl, BrokenPngIsReportedOnce) {
    Cwd cwd(fixture);
    LogCapture log;
    texture t;
    texture_create(t, "png/ui/reload.png");
    EXPECT_EQ(t.texture_id, 0u);
    EXPECT_EQ(count_of(log.text(), "Could not load texture ("), 1u) << log.text();
}

TEST_F(TextureGl, RealAssetsLoadWhenPresent) {
    const std::string assets = TESSAROCK_ASSET_DIR;
    struct stat st;
    // The splash image stands for the whole generated set: if it is there, a missing other file is
    // a failure, not a skip.
    if (stat((assets + "/png/splash.png").c_str(), &st) != 0)
        GTEST_SKIP() << "generated assets not built";
    Cwd cwd(assets);
    for (size_t i = 0; i < std::size(PNG_PATHS); i++) {
        SCOPED_TRACE(PNG_PATHS[i]);
        texture t;
        texture_create(t, PNG_PATHS[i]);
        EXPECT_NE(t.texture_id, 0u);
        EXPECT_GT(t.width, 0);
        texture_destroy(t);
    }
    for (const char* name : {"fonts/Fixedsys.ttf", "fonts/Terminal.ttf"}) {
        SCOPED_TRACE(name);
        FILE* f = fopen(name, "rb");
        ASSERT_NE(f, nullptr);
        std::vector<uint8_t> bytes;
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            bytes.insert(bytes.end(), buf, buf + n);
        fclose(f);
        font_atlas atlas;
        ASSERT_TRUE(font_bake(bytes, 16, texture_caps_query().max_size, atlas));
        EXPECT_TRUE(atlas.complete);
        // The glyph table starts at FONT_FIRST_GLYPH, so a character is looked up by its distance
        // from it.
        EXPECT_GT(atlas.chardata['A' - FONT_FIRST_GLYPH].xadvance, 0.0f);
    }
}

TEST_F(TextureGl, MinimapTilesLandWhereTheChunkIs) {
    std::vector<uint8_t> tile(TEXTURE_MINIMAP_TILE * TEXTURE_MINIMAP_TILE * 4);
    for (size_t i = 0; i < tile.size(); i++)
        tile[i] = static_cast<uint8_t>(i * 7 + 1);
    ASSERT_TRUE(texture_minimap_put_tile(3, 5, tile.data()));
    texture view = texture_get(texture_id::MINIMAP);  // same GL name, read back as a whole
    const std::vector<uint8_t> all = read_texture(view);
    // Tile (3, 5) starts at pixel x = 3 * 16 = 48, y = 5 * 16 = 80 of the 512 pixel wide map.
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            for (int c = 0; c < 4; c++)
                ASSERT_EQ(all[4 * ((80 + y) * 512 + 48 + x) + c], tile[4 * (y * 16 + x) + c]) << x << "," << y;
    struct Bad {
        int cx, cy;
    };
    // The map has 512 / 16 = 32 tiles a side, so 32 and -1 are the first indices outside on either
    // end; (31, 31) below is the last valid one.
    for (const Bad b : {Bad{32, 0}, Bad{0, 32}, Bad{-1, 0}, Bad{0, -1}}) {
        SCOPED_TRACE(testing::Message() << b.cx << "," << b.cy);
        EXPECT_FALSE(texture_minimap_put_tile(b.cx, b.cy, tile.data()));
    }
    EXPECT_TRUE(texture_minimap_put_tile(31, 31, tile.data()));
}

TEST_F(TextureGl, SectorDrawsTheImageTopDownAndRestoresState) {
    // 2 x 2: red, green on the top row; blue, white below.
    texture t;
    texture_create_buffer(t, 2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255});
    begin_2d();
    // The y given is the top edge and the quad extends downwards. Each of the four texels covers
    // 20 x 20 pixels, and the probes sit at their centres.
    texture_draw_sector(t, 100, 500, 40, 40, 0, 0, 1, 1);  // covers x 100..140, y 460..500
    expect_state_restored();
    const HeadlessFrame f = headless_gl_grab(W, H);
    struct Probe {
        int x, y;
        uint8_t r, g, b;
    };
    const Probe probes[] = {{110, 490, 255, 0, 0}, {130, 490, 0, 255, 0}, {110, 470, 0, 0, 255}, {130, 470, 255, 255, 255}};
    for (const Probe& p : probes) {
        SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
        EXPECT_EQ(f.at(p.x, p.y)[0], p.r);
        EXPECT_EQ(f.at(p.x, p.y)[1], p.g);
        EXPECT_EQ(f.at(p.x, p.y)[2], p.b);
    }
    // None of the four colours is black, so the lit count is the exact area and shows that nothing
    // was drawn outside the quad.
    EXPECT_EQ(lit_total(f), 40 * 40);
    texture_destroy(t);

    // The rotated quad: 40 x 10 turned a quarter becomes 10 wide and 40 high.
    begin_2d();
    glColor3f(1, 1, 1);
    // The angle is a quarter turn in radians about the centre (400, 300), giving x 395..405 and y
    // 280..320. Left unturned, the quad would cover x 380..420.
    texture_draw_empty_rotated(400, 300, 40, 10, 1.5707964f);
    const HeadlessFrame r = headless_gl_grab(W, H);
    EXPECT_EQ(lit_in(r, 395, 280, 405, 320), 10 * 40);
    EXPECT_EQ(lit_total(r), 10 * 40);
}

TEST_F(TextureGl, TextIsOneDrawWithPixelsWhereTheGlyphsAre) {
    const float size = 32;
    const float len = font_length(size, "HHHH");
    ASSERT_GT(len, 0);
    begin_2d();
    // The counter runs on across cases, so only the difference is meaningful.
    const unsigned long before = font_draw_calls();
    font_render(100, 500, size, "HHHH\nHH");
    EXPECT_EQ(font_draw_calls() - before, 1u);
    expect_state_restored();
    const HeadlessFrame f = headless_gl_grab(W, H);
    headless_gl_save_artefact(f, "texture_gl_text.png", false);
    const int box_right = 100 + static_cast<int>(len) + 2;
    const int total = lit_total(f);
    // The two boxes are 32 pixels high or a little more and meet at y = 468 without overlapping,
    // so their sum can be compared with the total.
    const int line1 = lit_in(f, 98, 468, box_right, 502);
    const int line2 = lit_in(f, 98, 436, 100 + static_cast<int>(len / 2) + 2, 468);
    EXPECT_GT(line1, 100);
    EXPECT_GT(line2, 50);
    EXPECT_EQ(line1 + line2, total) << "pixels outside the two lines";
    EXPECT_GT(line1, line2);  // four letters against two
    // the right half of the second line is empty
    EXPECT_EQ(lit_in(f, 100 + static_cast<int>(len / 2) + 2, 436, box_right, 466), 0);
}

TEST_F(TextureGl, BytesOutsideTheDrawnRangeDrawNothing) {
    begin_2d();
    const unsigned long before = font_draw_calls();
    font_render(100, 500, 24, "\x80\xe9\xff\x01\t");
    EXPECT_EQ(font_draw_calls(), before);
    EXPECT_EQ(lit_total(headless_gl_grab(W, H)), 0);
    // Skipped bytes add no width either. The literal is split because "B" is a hex digit and would
    // otherwise be read as part of the escape.
    EXPECT_EQ(font_length(24, "A\xe9\xff" "B"), font_length(24, "AB"));
}

TEST_F(TextureGl, LongTextIsDrawnWhole) {
    const std::string text(400, 'i');
    begin_2d();
    const unsigned long before = font_draw_calls();
    font_render(0, 300, 2, text);  // tiny: all 400 glyphs stay on screen
    // A single draw takes at most 341 glyphs here, so 400 need a second one for the remaining 59.
    EXPECT_EQ(font_draw_calls() - before, 2u);  // 341 + 59
}

TEST_F(TextureGl, LengthOfTheWidestLine) {
    const float size = 16;
    const font* f = font_find(size);
    ASSERT_NE(f, nullptr);
    const float abcd = font_text_width(f->chardata.data(), "abcd");
    // The length is the widest line, wherever it stands, plus an eighth of the size: 16 * 0.125 =
    // 2. The empty text therefore measures 2, not 0.
    EXPECT_FLOAT_EQ(font_length(size, "ab\nabcd"), abcd + size * 0.125f);
    EXPECT_FLOAT_EQ(font_length(size, "abcd\nab"), abcd + size * 0.125f);
    EXPECT_FLOAT_EQ(font_length(size, ""), size * 0.125f);
    font_select(7);
    EXPECT_EQ(font_length(size, "abcd"), 0.0f);  // no such font
}

TEST_F(TextureGl, AtlasesAreCachedUntilReset) {
    // Empties the cache first, so that the bakes counted in the log do not depend on the cases run
    // before.
    font_reset();
    LogCapture log;
    const font* a = font_find(20);
    ASSERT_NE(a, nullptr);
    // Kept by value, because the reset below discards the atlas that a points to.
    const unsigned first_texture = a->texture_id;
    EXPECT_EQ(font_find(20), a);
    font_select(1);
    const font* b = font_find(20);  // type 1 bakes at 1.5 times the size
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, a);
    font_select(2);
    EXPECT_EQ(font_find(20), nullptr);
    font_select(0);
    std::string text = log.text();
    // Three successful lookups but two bakes: the repeated size came from the cache, and the
    // missing font 2 logged none.
    EXPECT_EQ(count_of(text, "font texsize: "), 2u) << text;
    EXPECT_EQ(count_of(text, "[size 20.000000] type: 0"), 1u) << text;
    EXPECT_EQ(count_of(text, "[size 30.000000] type: 1"), 1u) << text;
    EXPECT_NE(text.find("font texsize: " + std::to_string(a->width) + ":" + std::to_string(a->height) + "px"),
              std::string::npos);

    font_reset();  // what a window resize does
    EXPECT_FALSE(glIsTexture(first_texture));
    ASSERT_NE(font_find(20), nullptr);
    text = log.text();
    // The capture still holds the earlier lines, so 2 means one bake before the reset and one
    // after it.
    EXPECT_EQ(count_of(text, "[size 20.000000] type: 0"), 2u) << text;
}

}  // namespace
