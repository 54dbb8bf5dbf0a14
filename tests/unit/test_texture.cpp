#include "view/texture.h"

#include <gtest/gtest.h>

#include "test_platform.h"

#include <filesystem>
#include <fstream>
#include <lodepng.h>

#include "log_capture.h"

#include <cmath>
#include <numbers>
#include <cstdio>
#include <string>

#include "core/log.h"

namespace {

// R = 2x, G = 10y, B = 7, A = 255: channel values tell where a sample came from.
texture ramp_image(int w, int h) {
    texture t;
    t.width = w;
    t.height = h;
    t.pixels.resize(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t* p = t.pixels.data() + 4 * (y * w + x);
            p[0] = static_cast<uint8_t>(2 * x);
            p[1] = static_cast<uint8_t>(10 * y);
            p[2] = 7;
            p[3] = 255;
        }
    return t;
}

const uint8_t* pixel(const texture& t, int x, int y) {
    return t.pixels.data() + 4 * (static_cast<size_t>(y) * t.width + x);
}

struct ResizeCase {
    const char* name;
    int width, height, lower_bound;
    texture_caps caps;
    int want_width, want_height;
    const char* log_line;  // expected INFO text, or nullptr for no resize
};

const ResizeCase RESIZE_CASES[] = {
    {"pow2 without npot", 100, 20, 0, {4096, false}, 128, 32, "texture original: 100:20 now: 128:32 limit: 4096"},
    {"npot keeps size", 100, 20, 0, {4096, true}, 100, 20, nullptr},
    {"already pow2", 64, 32, 0, {4096, false}, 64, 32, nullptr},
    {"npot too wide shrinks that side only", 300, 40, 0, {256, true}, 256, 40, "texture original: 300:40 now: 256:40 limit: 256"},
    {"pow2 capped at the limit", 300, 40, 0, {256, false}, 256, 64, "texture original: 300:40 now: 256:64 limit: 256"},
    {"lower bound raises the limit", 300, 40, 300, {256, true}, 300, 40, nullptr},
    {"lower bound caps pow2 growth", 300, 40, 300, {256, false}, 300, 64, "texture original: 300:40 now: 300:64 limit: 300"},
};

TEST(TextureResize, SizesAndLogLine) {
    for (const ResizeCase& c : RESIZE_CASES) {
        SCOPED_TRACE(c.name);
        texture t = ramp_image(c.width, c.height);
        LogCapture log;
        const bool resized = texture_resize_pow2(t, c.lower_bound, c.caps);
        EXPECT_EQ(resized, c.log_line != nullptr);
        EXPECT_EQ(t.width, c.want_width);
        EXPECT_EQ(t.height, c.want_height);
        EXPECT_EQ(t.pixels.size(), static_cast<size_t>(c.want_width) * c.want_height * 4);
        const std::string text = log.text();
        if (c.log_line) {
            EXPECT_NE(text.find(std::string(" INFO  texture:")), std::string::npos) << text;
            EXPECT_NE(text.find(c.log_line), std::string::npos) << text;
        } else {
            EXPECT_EQ(text, "");
        }
    }
}

TEST(TextureResize, NoPixelsIsLeftAlone) {
    texture t;
    t.width = 100;
    t.height = 20;
    EXPECT_FALSE(texture_resize_pow2(t, 0, texture_caps{4096, false}));
    EXPECT_EQ(t.width, 100);
    EXPECT_TRUE(t.pixels.empty());
}

TEST(TextureResize, BilinearValues) {
    texture t = ramp_image(100, 20);
    ASSERT_TRUE(texture_resize_pow2(t, 0, texture_caps{4096, false}));
    ASSERT_EQ(t.width, 128);
    ASSERT_EQ(t.height, 32);
    struct Sample {
        int x, y;
        int r, g, b;
    };
    const Sample samples[] = {
        {0, 0, 0, 0, 7},        // the origin maps onto itself
        {64, 16, 100, 100, 7},  // exactly source pixel (50, 10)
        // fx = 0.78125, fy = 0.625: R = 2 fx = 1.5625, G = 10 fy = 6.25, truncated
        {1, 1, 1, 6, 7},
        // fx = 99.21875 at the row end: the right neighbour is the next row's
        // first pixel (R 0, G 10), weighted 0.21875
        {127, 0, 154, 2, 7},
        // last row and column: every neighbour clamps to the last pixel
        {127, 31, 198, 190, 7},
    };
    for (const Sample& s : samples) {
        SCOPED_TRACE(testing::Message() << "(" << s.x << ", " << s.y << ")");
        const uint8_t* p = pixel(t, s.x, s.y);
        EXPECT_EQ(p[0], s.r);
        EXPECT_EQ(p[1], s.g);
        EXPECT_EQ(p[2], s.b);
    }
}

TEST(TextureResize, ShrinkStaysInsideTheSource) {
    // 3 x 1 down to 2 x 1 and 1 x 3 up to 1 x 4: the neighbour arithmetic must
    // never leave the pixel block (the sanitizer build checks the reads).
    texture wide = ramp_image(3, 1);
    ASSERT_TRUE(texture_resize_pow2(wide, 0, texture_caps{2, true}));
    EXPECT_EQ(wide.width, 2);
    EXPECT_EQ(pixel(wide, 1, 0)[0], 3);  // fx = 1.5 between R 2 and R 4
    texture tall = ramp_image(1, 3);
    ASSERT_TRUE(texture_resize_pow2(tall, 0, texture_caps{4096, false}));
    EXPECT_EQ(tall.height, 4);
    EXPECT_EQ(pixel(tall, 0, 3)[1], 20);  // fy = 2.25 on the last row: clamped to G 20
}

TEST(TextureBlockColor, Palette) {
    struct Case {
        int shade, hue, r, g, b;
    };
    const Case cases[] = {
        {0, 0, 15, 15, 15},   {7, 0, 239, 239, 239},  // grey ramp ends
        {0, 1, 31, 0, 0},     {3, 1, 223, 0, 0},     {4, 1, 255, 31, 31},  {7, 1, 255, 223, 223},
        {2, 2, 159, 79, 0},   // orange
        {5, 6, 95, 95, 255},  // light blue: zero channels lift to 64 s - 225
        {4, 7, 255, 31, 255}, // magenta
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "shade " << c.shade << " hue " << c.hue);
        const int color = texture_block_color(c.shade, c.hue);
        EXPECT_EQ(color & 0xFF, c.r);
        EXPECT_EQ((color >> 8) & 0xFF, c.g);
        EXPECT_EQ((color >> 16) & 0xFF, c.b);
        EXPECT_EQ(color >> 24, 0);
    }
    EXPECT_EQ(texture_block_color(3, 8), 0);  // no such hue
    EXPECT_EQ(texture_block_color(3, -1), 0);
}

TEST(TextureBuilt, PaletteImageLayout) {
    const std::vector<uint8_t> p = texture_palette_pixels();
    ASSERT_EQ(p.size(), 64u * 64 * 4);
    auto at = [&](int x, int y) { return p.data() + 4 * (y * 64 + x); };
    // cell (shade 5, hue 3): swatch at (40..45, 24..29), the rest transparent
    const int color = texture_block_color(5, 3);
    for (int y = 24; y < 32; y++)
        for (int x = 40; x < 48; x++) {
            const uint8_t* q = at(x, y);
            if (x < 46 && y < 30) {
                EXPECT_EQ(q[0], color & 0xFF);
                EXPECT_EQ(q[1], (color >> 8) & 0xFF);
                EXPECT_EQ(q[2], (color >> 16) & 0xFF);
                EXPECT_EQ(q[3], 255);
            } else {
                EXPECT_EQ(q[0] | q[1] | q[2] | q[3], 0) << x << "," << y;
            }
        }
    EXPECT_EQ(at(0, 0)[0], 15);   // hue 0 is the top row
    EXPECT_EQ(at(0, 56)[0], 31);  // hue 7 (magenta) shade 0 at the bottom
    EXPECT_EQ(at(0, 56)[2], 31);
}

TEST(TextureBuilt, Gradient) {
    const std::vector<uint8_t> p = texture_gradient_pixels();
    ASSERT_EQ(p.size(), 512u * 512 * 4);
    auto at = [&](int c, int r) { return p.data() + 4 * (r * 512 + c); };
    struct Case {
        int c, r, grey;
    };
    const Case cases[] = {
        {256, 256, 0},    // centre
        {256, 128, 127},  // d = 128: v = 127.5
        {384, 256, 127},
        {256, 0, 255},    // d = 256: v reaches 255, white
        {0, 0, 255},      // corner
        {256, 257, 0},    // d = 1: v = 0.996
        {256, 254, 1},    // d = 2: v = 1.99
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.c << "," << c.r);
        const uint8_t* q = at(c.c, c.r);
        EXPECT_EQ(q[0], c.grey);
        EXPECT_EQ(q[1], c.grey);
        EXPECT_EQ(q[2], c.grey);
        EXPECT_EQ(q[3], 255);
    }
}

TEST(TextureDecode, ValidAndBrokenPng) {
    // 3 x 2 fixture with distinct pixels
    std::vector<uint8_t> rgba(3 * 2 * 4);
    for (size_t i = 0; i < rgba.size(); i++)
        rgba[i] = static_cast<uint8_t>(i * 11);
    std::vector<unsigned char> png;
    ASSERT_EQ(lodepng::encode(png, rgba, 3, 2), 0u);

    texture ok;
    EXPECT_TRUE(texture_decode_png(ok, png));
    EXPECT_EQ(ok.width, 3);
    EXPECT_EQ(ok.height, 2);
    EXPECT_EQ(ok.pixels, rgba);
    EXPECT_EQ(ok.texture_id, 0u);

    const std::vector<uint8_t> garbage = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'};
    const std::vector<uint8_t> truncated(png.begin(), png.begin() + png.size() / 2);
    const std::vector<uint8_t> empty;
    struct Case {
        const char* name;
        const std::vector<uint8_t>* bytes;
    };
    const Case broken[] = {{"garbage", &garbage}, {"truncated", &truncated}, {"empty", &empty}};
    for (const Case& c : broken) {
        SCOPED_TRACE(c.name);
        texture t = ok;  // a record that held an image before
        LogCapture log;
        EXPECT_FALSE(texture_decode_png(t, *c.bytes));
        EXPECT_EQ(t.texture_id, 0u);
        EXPECT_EQ(t.width, 0);
        EXPECT_TRUE(t.pixels.empty());
        const std::string text = log.text();
        EXPECT_NE(text.find(" WARN  texture:"), std::string::npos) << text;
        EXPECT_NE(text.find("Could not load texture ("), std::string::npos) << text;
    }
}

TEST(TextureDecode, BrokenFileLeavesAnUntexturedRecord) {
    const std::string file = test_temp_file("tessarock-texture", "broken.png");
    ASSERT_FALSE(file.empty());
    const char junk[] = "\x89PNG\r\n\x1a\n but nothing after the signature";
    std::ofstream(file, std::ios::binary).write(junk, sizeof junk - 1);
    const char* path = file.c_str();
    texture t;
    LogCapture log;
    texture_create(t, path);  // no GL call happens on this path
    test_remove_all(std::filesystem::path(file).parent_path().string());
    EXPECT_EQ(t.texture_id, 0u);
    EXPECT_TRUE(t.pixels.empty());
    EXPECT_NE(log.text().find("Could not load texture ("), std::string::npos) << log.text();
}

TEST(TextureQuad, CornerOrderAndCoordinates) {
    const texture_quad_vertices q = texture_quad(10, 50, 20, 30, 0.25f, 0.5f, 0.5f, 0.25f);
    // top-left, bottom-left, bottom-right; top-left, bottom-right, top-right
    const float pos[12] = {10, 50, 10, 20, 30, 20, 10, 50, 30, 20, 30, 50};
    const float tex[12] = {0.25f, 0.5f, 0.25f, 0.75f, 0.75f, 0.75f, 0.25f, 0.5f, 0.75f, 0.75f, 0.75f, 0.5f};
    for (int k = 0; k < 12; k++) {
        EXPECT_FLOAT_EQ(q.position[k], pos[k]) << k;
        EXPECT_FLOAT_EQ(q.texcoord[k], tex[k]) << k;
    }
}

TEST(TextureQuad, RotatedAboutItsCentre) {
    // A quarter turn counter-clockwise: the top-left corner (-w/2, +h/2) from
    // the centre goes to (-h/2, -w/2).
    const texture_quad_vertices q = texture_quad_rotated(100, 200, 40, 20, std::numbers::pi_v<float> / 2);
    EXPECT_NEAR(q.position[0], 100 - 10, 1e-4);
    EXPECT_NEAR(q.position[1], 200 - 20, 1e-4);
    // bottom-right (+w/2, -h/2) goes to (+h/2, +w/2)
    EXPECT_NEAR(q.position[4], 100 + 10, 1e-4);
    EXPECT_NEAR(q.position[5], 200 + 20, 1e-4);
    EXPECT_FLOAT_EQ(q.texcoord[0], 0.0f);  // texture stays (0, 0) top-left .. (1, 1)
    EXPECT_FLOAT_EQ(q.texcoord[4], 1.0f);
    const texture_quad_vertices still = texture_quad_rotated(100, 200, 40, 20, 0.0f);
    EXPECT_FLOAT_EQ(still.position[0], 80.0f);
    EXPECT_FLOAT_EQ(still.position[1], 210.0f);
}

}  // namespace
