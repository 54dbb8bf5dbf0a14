// Shared pieces of the asset generator: deterministic maths, the PRNG, the
// supersampled painter and the file writers.
#include "gen.h"

#include <lodepng.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sys/stat.h>

// Requires lo <= hi. A NaN passes through unchanged, because both comparisons are false for it.
double assetgen_clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Reduces the angle to the half circle around zero, where a short series is enough. For 3*pi/2 the
// floor yields 1, x becomes -pi/2 and the result is -1.
double assetgen_sin(double x) {
    const double two_pi = 2.0 * ASSETGEN_PI;
    x -= two_pi * std::floor(x / two_pi + 0.5);  // [-pi, pi]
    // sin(pi - x) equals sin(x), so the outer quarters fold onto [-pi/2, pi/2]. Without the fold
    // the nine correction terms below would lose accuracy near +-pi.
    if (x > ASSETGEN_PI / 2) x = ASSETGEN_PI - x;
    if (x < -ASSETGEN_PI / 2) x = -ASSETGEN_PI - x;
    const double x2 = x * x;
    double term = x, sum = x;
    for (int n = 1; n < 10; n++) {
        // Each term follows from the previous one: n = 1 gives -x^3/6, n = 2 gives x^5/120. The
        // last one is x^19/19!, and at pi/2 the first omitted term is about 3e-16.
        term = -term * x2 / double((2 * n) * (2 * n + 1));
        sum += term;
    }
    return sum;
}

double assetgen_cos(double x) { return assetgen_sin(x + ASSETGEN_PI / 2); }

// Writes x as k*ln2 + r with |r| at most about 0.35, sums the series for e^r and multiplies by
// 2^k. For x = 1, k is 1 and r about 0.307, so the result is 2 * e^0.307.
double assetgen_exp(double x) {
    // e^-700 is about 1e-304, so anything smaller is treated as zero before it reaches the
    // denormal range.
    if (x < -700) return 0.0;
    const double ln2 = 0.69314718055994530942;
    const double k = std::floor(x / ln2 + 0.5);
    const double r = x - k * ln2;
    double term = 1.0, sum = 1.0;
    for (int n = 1; n < 20; n++) {
        term = term * r / double(n);
        sum += term;
    }
    return std::ldexp(sum, int(k));  // exact scaling by a power of two
}

// Works on absolute values in the first octant, then undoes the mirroring in reverse order: swap,
// sign of x, sign of y. For y = 1, x = -1 the octant angle is pi/4 and the x step turns it into
// 3*pi/4.
double assetgen_atan2(double y, double x) {
    // Without this the division below would be 0/0. Every other input has a nonzero larger side,
    // which is the divisor.
    if (x == 0.0 && y == 0.0) return 0.0;
    const double ax = std::fabs(x), ay = std::fabs(y);
    const bool swap = ay > ax;
    double t = swap ? ax / ay : ay / ax;  // [0, 1]
    // atan(t) = 2 atan(t / (1 + sqrt(1 + t^2))) halves the argument twice for a fast series
    for (int i = 0; i < 2; i++) t = t / (1.0 + std::sqrt(1.0 + t * t));
    // After two halvings t is at most tan(pi/16), about 0.199, so terms up to t^23 suffice. The
    // factor 4 on the sum undoes both halvings.
    const double t2 = t * t;
    double term = t, sum = t;
    for (int n = 1; n < 12; n++) {
        term = -term * t2;
        sum += term / double(2 * n + 1);
    }
    double a = sum * 4.0;
    if (swap) a = ASSETGEN_PI / 2 - a;
    if (x < 0) a = ASSETGEN_PI - a;
    return y < 0 ? -a : a;
}

uint32_t assetgen_rng_next(assetgen_rng& r) {
    // Zero is a fixed point of the shifts and xors below and would return zero for ever, so a zero
    // seed is replaced. A nonzero state cannot turn into zero, since each step is invertible.
    uint32_t s = r.state ? r.state : 0x9E3779B9u;
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    r.state = s;
    return s;
}
// The top 24 bits are divided by 2^24, which a double holds exactly. The largest result is
// 16777215/16777216, so 1.0 is not reached.
double assetgen_rng_unit(assetgen_rng& r) { return double(assetgen_rng_next(r) >> 8) / 16777216.0; }
double assetgen_rng_signed(assetgen_rng& r) { return assetgen_rng_unit(r) * 2.0 - 1.0; }
// Needs hi >= lo, because hi - lo + 1 is the divisor. For (3, 5) the remainder is 0, 1 or 2 and
// the result 3, 4 or 5. Each call advances the generator once.
int assetgen_rng_range(assetgen_rng& r, int lo, int hi) {
    return lo + int(assetgen_rng_next(r) % uint32_t(hi - lo + 1));
}

assetgen_image assetgen_image_make(int w, int h, assetgen_rgba fill) {
    assetgen_image img;
    img.width = w;
    img.height = h;
    // The casts make the product size_t from the first multiplication, so large canvases do not
    // overflow int.
    img.pixels.resize(size_t(w) * size_t(h) * 4);
    for (size_t i = 0; i < size_t(w) * size_t(h); i++) {
        img.pixels[i * 4 + 0] = fill.r;
        img.pixels[i * 4 + 1] = fill.g;
        img.pixels[i * 4 + 2] = fill.b;
        img.pixels[i * 4 + 3] = fill.a;
    }
    return img;
}

// Pixels outside the canvas are dropped, which lets assetgen_fill_rect and the text drawing run
// past an edge.
void assetgen_put(assetgen_image& img, int x, int y, assetgen_rgba c) {
    if (x < 0 || y < 0 || x >= img.width || y >= img.height) return;
    uint8_t* p = &img.pixels[(size_t(y) * img.width + x) * 4];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
    p[3] = c.a;
}

// Unlike assetgen_put, coordinates outside are pulled to the nearest edge pixel. The image must be
// at least 1 x 1, or there is no pixel to clamp to.
assetgen_rgba assetgen_get(const assetgen_image& img, int x, int y) {
    x = std::clamp(x, 0, img.width - 1);
    y = std::clamp(y, 0, img.height - 1);
    const uint8_t* p = &img.pixels[(size_t(y) * img.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// Rounds half up and clamps before the cast, since converting an out-of-range double to uint8_t is
// undefined.
static uint8_t to_byte(double v) { return uint8_t(assetgen_clamp(std::floor(v + 0.5), 0, 255)); }

void assetgen_blend(assetgen_image& img, int x, int y, assetgen_rgba c, double coverage) {
    if (x < 0 || y < 0 || x >= img.width || y >= img.height || coverage <= 0) return;
    uint8_t* p = &img.pixels[(size_t(y) * img.width + x) * 4];
    // Colours are stored without premultiplied alpha, so the sum below weights each side by its
    // alpha and divides by the combined alpha. Opaque white at coverage 0.5 over opaque black
    // gives 127.5, stored as 128, with alpha still 255.
    const double sa = c.a / 255.0 * std::min(coverage, 1.0);
    const double da = p[3] / 255.0;
    const double oa = sa + da * (1.0 - sa);
    // Both sides fully transparent: there is no colour to compute, and oa is the divisor below.
    if (oa <= 0) return;
    const double src[3] = {double(c.r), double(c.g), double(c.b)};
    for (int i = 0; i < 3; i++) p[i] = to_byte((src[i] * sa + p[i] * da * (1.0 - sa)) / oa);
    p[3] = to_byte(oa * 255.0);
}

void assetgen_fill_rect(assetgen_image& img, int x, int y, int w, int h, assetgen_rgba c) {
    for (int j = y; j < y + h; j++)
        for (int i = x; i < x + w; i++) assetgen_put(img, i, j, c);
}

void assetgen_paint(assetgen_image& img, const assetgen_sdf& sdf, assetgen_rgba c, double grow, int x0, int y0,
                    int x1, int y1) {
    // A negative end means the full canvas size. The box is half-open, so x1 and y1 themselves are
    // not painted.
    if (x1 < 0) x1 = img.width;
    if (y1 < 0) y1 = img.height;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            // Cheap reject: far outside the shape, no subsample can be inside.
            const double centre = sdf(x + 0.5, y + 0.5);
            // Subsamples lie at most about 0.53 pixels from the centre. A function that changes by
            // about one unit per pixel therefore cannot change sign within the pixel once it is
            // more than 1 away from the edge. A steeper function would lose edge pixels here.
            if (centre - grow > 1.0) continue;
            int inside = 0;
            // The same bound from the other side: all 16 samples are inside, so the grid is
            // skipped.
            if (centre - grow < -1.0) {
                inside = 16;
            } else {
                for (int sy = 0; sy < 4; sy++)
                    for (int sx = 0; sx < 4; sx++)
                        if (sdf(x + (sx + 0.5) / 4.0, y + (sy + 0.5) / 4.0) < grow) inside++;
            }
            if (inside) assetgen_blend(img, x, y, c, inside / 16.0);
        }
}

void assetgen_paint_outlined(assetgen_image& img, const assetgen_sdf& sdf, assetgen_rgba fill, assetgen_rgba edge,
                             double outline) {
    // The grown shape is painted whole, not as a ring, and the fill goes on top. Soft fill edges
    // thus mix with the outline colour, not with the background.
    assetgen_paint(img, sdf, edge, outline);
    assetgen_paint(img, sdf, fill, 0.0);
}

double assetgen_sd_circle(double x, double y, double cx, double cy, double r) {
    const double dx = x - cx, dy = y - cy;
    return std::sqrt(dx * dx + dy * dy) - r;
}

// The root measures the distance outside the box and the last term the depth inside; one of the
// two is zero. With half sizes 4 and 2, an offset of (7, 6) gives sqrt(9 + 16) = 5, and the centre
// gives -2.
double assetgen_sd_box(double x, double y, double cx, double cy, double hw, double hh) {
    const double dx = std::fabs(x - cx) - hw, dy = std::fabs(y - cy) - hh;
    const double ox = std::max(dx, 0.0), oy = std::max(dy, 0.0);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(dx, dy), 0.0);
}

double assetgen_sd_segment(double x, double y, double ax, double ay, double bx, double by, double r) {
    const double px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
    const double len2 = dx * dx + dy * dy;
    // t is the nearest position along the segment, held between the end points, which gives round
    // caps of radius r. A segment of zero length uses t = 0 and becomes a circle around a.
    const double t = len2 > 0 ? assetgen_clamp((px * dx + py * dy) / len2, 0.0, 1.0) : 0.0;
    const double qx = px - dx * t, qy = py - dy * t;
    return std::sqrt(qx * qx + qy * qy) - r;
}

double assetgen_sd_triangle(double x, double y, double ax, double ay, double bx, double by, double cx, double cy) {
    // Distance to the nearest edge, negative when inside (either winding).
    const double d = std::min({assetgen_sd_segment(x, y, ax, ay, bx, by, 0), assetgen_sd_segment(x, y, bx, by, cx, cy, 0),
                               assetgen_sd_segment(x, y, cx, cy, ax, ay, 0)});
    // Each product tells on which side of an edge the point lies. Equal signs on all three mean
    // inside; accepting both signs makes the corner order irrelevant. The segments use radius 0,
    // so d is unsigned until this test.
    const double e0 = (bx - ax) * (y - ay) - (by - ay) * (x - ax);
    const double e1 = (cx - bx) * (y - by) - (cy - by) * (x - bx);
    const double e2 = (ax - cx) * (y - cy) - (ay - cy) * (x - cx);
    const bool in = (e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0);
    return in ? -d : d;
}

// 5x7 capitals, one string of 7 rows of 5 bits each ('#' set).
namespace {
// Rows run top to bottom. Each string needs at least five characters, because assetgen_glyph_bit
// indexes it by column without checking its length.
struct glyph {
    char c;
    const char* rows[7];
};
const glyph GLYPHS[] = {
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'C', {".####", "#....", "#....", "#....", "#....", "#....", ".####"}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'e', {".....", ".....", ".###.", "#...#", "#####", "#....", ".###."}},
    {'s', {".....", ".....", ".####", "#....", ".###.", "....#", "####."}},
    {'a', {".....", ".....", ".###.", "....#", ".####", "#...#", ".####"}},
    {'r', {".....", ".....", "#.##.", "##..#", "#....", "#....", "#...."}},
    {'o', {".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###."}},
    {'c', {".....", ".....", ".####", "#....", "#....", "#....", ".####"}},
    {'k', {"#....", "#....", "#..#.", "#.#..", "##...", "#.#..", "#..#."}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"}},
    {'?', {".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."}},
    {'!', {"..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#.."}},
};
}  // namespace

bool assetgen_glyph_bit(char c, int col, int row) {
    // The range check comes first because col and row index the tables directly.
    if (col < 0 || col >= 5 || row < 0 || row >= 7) return false;
    for (const glyph& g : GLYPHS)
        if (g.c == c) return g.rows[row][col] == '#';
    // A character without an entry reads as blank, so text containing it keeps its spacing. Upper
    // and lower case are separate entries.
    return false;
}

// Creates each prefix in turn: "out/png" makes "out", then "out/png". Starting at 1 keeps a
// leading '/' from producing an empty prefix. An empty path succeeds without doing anything.
bool assetgen_make_dirs(const std::string& path) {
    for (size_t i = 1; i <= path.size(); i++) {
        if (i == path.size() || path[i] == '/') {
            const std::string part = path.substr(0, i);
            struct stat st {};
            // mkdir fails on a directory that already exists, so it is tried only when stat finds
            // nothing.
            if (stat(part.c_str(), &st) != 0 && mkdir(part.c_str(), 0755) != 0) return false;
        }
    }
    return true;
}

// One list for the whole run, created at the first call and returned by reference so that
// assetgen_write_file can append to it.
std::vector<std::string>& assetgen_written() {
    static std::vector<std::string> paths;
    return paths;
}

bool assetgen_write_file(const std::string& path, const void* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "assetgen: cannot write %s\n", path.c_str());
        return false;
    }
    const bool ok = std::fwrite(data, 1, size, f) == size;
    // Recorded once the file is open, before the outcome of the write is known.
    assetgen_written().push_back(path);
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // because buffered data may reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

bool assetgen_write_png(const std::string& path, const assetgen_image& img) {
    std::vector<unsigned char> out;
    // Encodes to memory first, so an encoder error leaves an existing file untouched. The
    // encoder's default input format, 8-bit RGBA, matches the layout of pixels.
    const unsigned err = lodepng::encode(out, img.pixels, unsigned(img.width), unsigned(img.height));
    if (err) {
        std::fprintf(stderr, "assetgen: png %s: %s\n", path.c_str(), lodepng_error_text(err));
        return false;
    }
    return assetgen_write_file(path, out.data(), out.size());
}
