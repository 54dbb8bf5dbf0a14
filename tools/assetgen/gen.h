// Asset generator internals: the drawing canvas, deterministic maths and
// random numbers, and the writers for each asset family.
//
// Threads: single-threaded command-line tool.
// Determinism: every value is computed from fixed seeds with +, -, *, /, sqrt
// and floor only (all exactly rounded under IEEE 754), never with the C
// library's transcendental functions, whose last bits vary between systems.
// The tool is compiled with -ffp-contract=off so no fused multiply-add sneaks in.
#pragma once

#include "core/country_codes.h"
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// ---- deterministic maths ----------------------------------------------------
inline constexpr double ASSETGEN_PI = 3.14159265358979323846;
double assetgen_sin(double x);            // Taylor series after range reduction
double assetgen_cos(double x);            // assetgen_sin(x + pi/2)
double assetgen_exp(double x);            // series after reduction by ln 2
double assetgen_atan2(double y, double x);  // series after octant reduction
double assetgen_clamp(double v, double lo, double hi);

// Small fast PRNG (xorshift32); seeded per asset so assets are independent.
struct assetgen_rng {
    uint32_t state;
};
uint32_t assetgen_rng_next(assetgen_rng& r);        // next 32-bit value
double assetgen_rng_unit(assetgen_rng& r);          // [0, 1)
double assetgen_rng_signed(assetgen_rng& r);        // [-1, 1)
int assetgen_rng_range(assetgen_rng& r, int lo, int hi);  // [lo, hi] inclusive

// ---- canvas ---------------------------------------------------------------
struct assetgen_rgba {
    uint8_t r, g, b, a;
};

struct assetgen_image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // RGBA, rows top to bottom
};

using assetgen_sdf = std::function<double(double x, double y)>;  // signed distance, < 0 inside

assetgen_image assetgen_image_make(int w, int h, assetgen_rgba fill);
void assetgen_put(assetgen_image& img, int x, int y, assetgen_rgba c);      // overwrite
void assetgen_blend(assetgen_image& img, int x, int y, assetgen_rgba c, double coverage);  // "over"
assetgen_rgba assetgen_get(const assetgen_image& img, int x, int y);
void assetgen_fill_rect(assetgen_image& img, int x, int y, int w, int h, assetgen_rgba c);  // overwrite
// Paints the region sdf < grow with 4x4 supersampled coverage inside the box.
void assetgen_paint(assetgen_image& img, const assetgen_sdf& sdf, assetgen_rgba c, double grow = 0.0,
                    int x0 = 0, int y0 = 0, int x1 = -1, int y1 = -1);
// Paints a shape with a dark outline of the given width underneath it.
void assetgen_paint_outlined(assetgen_image& img, const assetgen_sdf& sdf, assetgen_rgba fill, assetgen_rgba edge,
                             double outline);

// Signed-distance primitives (pixel units, y down).
double assetgen_sd_circle(double x, double y, double cx, double cy, double r);
double assetgen_sd_box(double x, double y, double cx, double cy, double hw, double hh);
double assetgen_sd_segment(double x, double y, double ax, double ay, double bx, double by, double r);
double assetgen_sd_triangle(double x, double y, double ax, double ay, double bx, double by, double cx, double cy);

// Blocky 5x7 capital font used for the title and the UI glyphs.
bool assetgen_glyph_bit(char c, int col, int row);  // true where glyph c has a pixel

// ---- output ---------------------------------------------------------------
bool assetgen_write_file(const std::string& path, const void* data, size_t size);
std::vector<std::string>& assetgen_written();  // every path assetgen_write_file wrote, in order
bool assetgen_write_png(const std::string& path, const assetgen_image& img);
bool assetgen_make_dirs(const std::string& path);  // mkdir -p

// Each family writes its files under the asset root; false on any failure.
bool assetgen_images(const std::string& root);  // png/ and png/ui/ (without flags)
bool assetgen_flags(const std::string& root);   // png/ui/flags.png
bool assetgen_sounds(const std::string& root);  // wav/
bool assetgen_models(const std::string& root);  // kv6/

// The 251 country codes in byte-wise order; the flag of code i sits in atlas cell i.
inline constexpr const char* const* ASSETGEN_COUNTRY_CODES = COUNTRY_CODES;  // atlas cell order, shared with the client
inline constexpr int ASSETGEN_COUNTRY_COUNT = COUNTRY_CODE_COUNT;
