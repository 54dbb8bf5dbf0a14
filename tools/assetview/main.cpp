// assetview: contact sheets of the generated assets for a person to look at.
//   assetview ASSET_DIR OUT_DIR
// Writes OUT_DIR/images.png (every PNG on a checkerboard so alpha shows),
// OUT_DIR/flags.png (the flag atlas enlarged), OUT_DIR/models.png (every KV6
// model from the front, the side, above and at an angle) and prints the order.
#include "../assetgen/gen.h"

#include <lodepng.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Paths are relative to ASSET_DIR/png. An entry's position is both the number printed for it and
// its tile in the sheet, and the HUD sheet skips entry 0, so the splash stays first.
const char* const IMAGES[] = {
    "splash.png", "health.png", "block.png", "grenade.png", "semiammo.png", "smgammo.png", "shotgunammo.png",
    "semi.png", "smg.png", "shotgun.png", "white.png", "target.png", "indicator.png", "player.png", "medical.png",
    "intel.png", "command.png", "tracer.png", "ui/wait.png", "ui/join.png", "ui/reload.png", "ui/bg.png",
    "ui/input.png", "ui/box_empty.png", "ui/box_check.png", "ui/collapsed.png", "ui/expanded.png", "ui/flags.png",
    "ui/alert.png",
};
// File names without ".kv6". The assembled players look their parts up among the models loaded
// from this list, so a part used there has to be listed here too.
const char* const MODELS[] = {
    "playerdead", "playerhead", "playertorso", "playertorsoc", "playerarms", "playerleg", "playerlegc",
    "intel", "cp", "semi", "smg", "shotgun", "spade", "block", "grenade", "semitracer", "smgtracer",
    "shotguntracer", "semicasing", "smgcasing", "shotguncasing",
};

bool load_png(const std::string& path, assetgen_image& img) {
    std::vector<unsigned char> px;
    unsigned w, h;
    if (lodepng::decode(px, w, h, path)) return false;
    img.width = int(w);
    img.height = int(h);
    img.pixels.assign(px.begin(), px.end());
    return true;
}

// The squares are counted from the tile's own corner, so the top left one is light in every tile,
// wherever the tile sits in the sheet.
void checker(assetgen_image& img, int x0, int y0, int w, int h) {
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const bool dark = ((x / 8) + (y / 8)) & 1;
            assetgen_put(img, x0 + x, y0 + y, dark ? assetgen_rgba{90, 90, 90, 255} : assetgen_rgba{150, 150, 150, 255});
        }
}

// Draws src scaled to fit a tile (nearest when enlarging, box average when shrinking).
void place(assetgen_image& dst, const assetgen_image& src, int x0, int y0, int tile) {
    // The smaller ratio keeps the proportions: an 800x600 image in a 200 tile gets min(0.25, 0.33)
    // and is drawn 200x150, against the tile's top left corner. The minimum of 1 keeps very thin
    // images visible.
    const double s = std::min(double(tile) / src.width, double(tile) / src.height);
    const int w = std::max(1, int(src.width * s)), h = std::max(1, int(src.height * s));
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const int sx0 = int(x / s), sy0 = int(y / s);
            // At least one source pixel is covered. Enlarging by 4, x = 5 reads only column 1;
            // shrinking by 0.25, x = 3 averages columns 12 to 15.
            const int sx1 = std::max(sx0 + 1, int((x + 1) / s)), sy1 = std::max(sy0 + 1, int((y + 1) / s));
            double acc[4] = {0, 0, 0, 0};
            int n = 0;
            for (int sy = sy0; sy < sy1 && sy < src.height; sy++)
                for (int sx = sx0; sx < sx1 && sx < src.width; sx++) {
                    const assetgen_rgba c = assetgen_get(src, sx, sy);
                    // Colours are weighted by alpha, so the hidden colour of transparent pixels
                    // does not bleed into edges. An opaque red pixel averaged with a transparent
                    // black one stays full red, at half coverage.
                    acc[0] += c.r * c.a;
                    acc[1] += c.g * c.a;
                    acc[2] += c.b * c.a;
                    acc[3] += c.a;
                    n++;
                }
            // A fully transparent box leaves the background as it is, and would otherwise divide
            // by zero below.
            if (!n || acc[3] <= 0) continue;
            const assetgen_rgba c = {uint8_t(acc[0] / acc[3]), uint8_t(acc[1] / acc[3]), uint8_t(acc[2] / acc[3]), 255};
            assetgen_blend(dst, x0 + x, y0 + y, c, acc[3] / n / 255.0);
        }
}

struct voxel {
    int x, y, z;
    uint8_t r, g, b, faces;
};
// The voxels stay in file order, and z counts downwards from the top; the renderers turn it into a
// height.
struct model {
    int sx = 0, sy = 0, sz = 0;
    std::vector<voxel> voxels;
};

// Reads a little-endian value; an offset too close to the end of the data gives 0.
uint32_t rd32(const std::vector<unsigned char>& d, size_t o) {
    return o + 4 <= d.size() ? uint32_t(d[o]) | uint32_t(d[o + 1]) << 8 | uint32_t(d[o + 2]) << 16 | uint32_t(d[o + 3]) << 24 : 0;
}

// Appends to m.voxels without clearing it, so pass a fresh model. Voxel records hold no x or y;
// these follow from the per-column counts stored after them.
bool load_kv6(const std::string& path, model& m) {
    std::vector<unsigned char> d;
    if (lodepng::load_file(d, path) || d.size() < 32 || rd32(d, 0) != 0x6C78764Bu) return false;
    m.sx = int(rd32(d, 4));
    m.sy = int(rd32(d, 8));
    m.sz = int(rd32(d, 12));
    const uint32_t n = rd32(d, 28);
    // Skips the 32-byte header, 8 bytes per voxel and a 4-byte entry per x, to reach the 2-byte
    // column counts. With 10 voxels and sx = 4 they start at 32 + 80 + 16 = 128.
    const size_t cols = 32 + size_t(n) * 8 + size_t(m.sx) * 4;
    if (d.size() < cols + size_t(m.sx) * m.sy * 2) return false;
    size_t v = 0;
    // The order of the loops matters: records are stored column by column with y running fastest,
    // and v carries on from one column to the next.
    for (int x = 0; x < m.sx; x++)
        for (int y = 0; y < m.sy; y++) {
            const size_t o = cols + (size_t(x) * m.sy + y) * 2;
            const int count = d[o] | d[o + 1] << 8;
            // The test on v stops the reading when the counts add up to more than the header's
            // voxel total.
            for (int k = 0; k < count && v < n; k++, v++) {
                const unsigned char* p = &d[32 + v * 8];
                // A record starts with blue, green, red; z is the 16-bit value at byte 4 and the
                // face bits are at byte 6.
                m.voxels.push_back({x, y, p[4] | p[5] << 8, p[2], p[1], p[0], p[6]});
            }
        }
    return true;
}

// Renders a model into a tile: view 0 front (looking along +y), 1 side (along -x),
// 2 top, 3 an isometric angle. Team-colour voxels show in blue.
void render_model(assetgen_image& dst, const model& m, int x0, int y0, int tile, int view) {
    const int big = std::max({m.sx, m.sy, m.sz});
    // The longest side sets one scale for the flat views, so they can be compared. With big = 10
    // and a 160 tile a voxel is 152 / 10 = 15.2 pixels, leaving a 4 pixel margin; the angled view
    // gets 160 / 20 = 8.
    const double s = view == 3 ? tile / (big * 1.9 + 1.0) : double(tile - 8) / big;
    // One depth per tile pixel, where smaller is nearer. Voxels can therefore be drawn in any
    // order; on a tie the first one drawn stays.
    std::vector<double> depth(size_t(tile) * tile, 1e9);
    auto plot = [&](double px, double py, double z, assetgen_rgba c) {
        const int ix = int(px), iy = int(py);
        // Clipping to the tile keeps a model from spilling into its neighbours and keeps the depth
        // index in range.
        if (ix < 0 || iy < 0 || ix >= tile || iy >= tile) return;
        double& dz = depth[size_t(iy) * tile + ix];
        if (z >= dz) return;
        dz = z;
        assetgen_put(dst, x0 + ix, y0 + iy, c);
    };
    for (const voxel& v : m.voxels) {
        // Pure black is the marker for team colour.
        const bool team = !v.r && !v.g && !v.b;
        const assetgen_rgba base = team ? assetgen_rgba{60, 90, 210, 255} : assetgen_rgba{v.r, v.g, v.b, 255};
        auto lit = [&](double f) {
            return assetgen_rgba{uint8_t(std::min(255.0, base.r * f)), uint8_t(std::min(255.0, base.g * f)),
                                 uint8_t(std::min(255.0, base.b * f)), 255};
        };
        const int h = m.sz - 1 - v.z;  // up
        // Rounding up makes neighbouring voxels overlap by part of a pixel instead of leaving
        // gaps: 15.2 becomes 16.
        for (int a = 0; a < int(std::ceil(s)); a++)
            for (int b = 0; b < int(std::ceil(s)); b++) {
                // The depth argument decides which voxel shows: the largest y in view 0, the
                // smallest x in view 1, the highest in view 2. A voxel whose face bit for that
                // view is set is drawn brighter.
                if (view == 0) plot(4 + v.x * s + a, tile - 4 - (h + 1) * s + b, -v.y, lit(v.faces & 8 ? 1.0 : 0.8));
                if (view == 1) plot(4 + v.y * s + a, tile - 4 - (h + 1) * s + b, v.x, lit(v.faces & 2 ? 0.9 : 0.7));
                if (view == 2) plot(4 + v.x * s + a, tile - 4 - (v.y + 1) * s + b, -h, lit(v.faces & 16 ? 1.0 : 0.75));
            }
        if (view == 3) {
            // isometric: screen x = (x - y), y = (x + y)/2 - h; draw the cube's three faces
            const double cx = tile / 2.0 + (v.x - v.y) * s * 0.85, cy = tile * 0.55 + (v.x + v.y) * s * 0.42 - h * s;
            // The whole cube shares one key: x = 2, y = 3, h = 4 gives -9 and hides the cube below
            // it at -8.
            const double depth_key = -(v.x + v.y) - h;  // nearer to the viewer is larger x + y + h
            for (int a = 0; a < int(std::ceil(s * 1.7)) + 1; a++)
                for (int b = 0; b < int(std::ceil(s * 1.85)) + 1; b++) {
                    const double px = cx - s * 0.85 + a, py = cy - s * 0.42 + b - big * s * 0.2;
                    const double lx = a - s * 0.85;  // left or right half
                    // Each cube is a rectangle split into three shades. At s = 8, rows 0 to 6 are
                    // the bright top; below them columns 0 to 6 are the left face and the rest the
                    // darker right one.
                    const double f = b < s * 0.85 ? 1.0 : (lx < 0 ? 0.8 : 0.62);
                    plot(px, py, depth_key, lit(f));
                }
        }
    }
}

// A player assembled the way the game places its parts (ignoring turns), seen from
// the side (forward to the right) and from the front, so pivots can be checked.
struct part {
    // Not owned; it points into main's map of models, which has to outlive the part.
    const model* m;
    double scale, px, py, pup;  // pivot (x, y, up) in voxels
    double ox, oy, oup;         // offset of the part's frame from the body point
};

void render_assembly(assetgen_image& dst, const std::vector<part>& parts, int x0, int y0, int size, bool side) {
    // A 320 pixel tile gives 100 pixels per unit, so a voxel at scale 0.1 is about 10 pixels wide.
    const double ppu = size / 3.2;  // pixels per unit; 3.2 units tall covers a standing player and gun
    std::vector<double> depth(size_t(size) * size, 1e9);
    for (const part& p : parts)
        for (const voxel& v : p.m->voxels) {
            const int h = p.m->sz - 1 - v.z;
            // The pivot lands exactly on the part's offset. With scale 0.1, voxel x = 12, pivot 10
            // and offset 0.25, wx is 0.25 + 0.2 = 0.45.
            const double wx = p.ox + (v.x - p.px) * p.scale, wy = p.oy + (v.y - p.py) * p.scale,
                         wu = p.oup + (h - p.pup) * p.scale;
            const bool team = !v.r && !v.g && !v.b;
            const assetgen_rgba c = team ? assetgen_rgba{60, 90, 210, 255} : assetgen_rgba{v.r, v.g, v.b, 255};
            // The side view puts the origin left of centre to leave room for the gun, which
            // reaches forward along y.
            const double sx = side ? size * 0.3 + wy * ppu : size * 0.5 + wx * ppu;
            const double sy = size * 0.35 - wu * ppu;
            // Smaller is nearer: the side view shows the lowest x, the front view the highest y.
            const double d = side ? wx : -wy;
            const int n = std::max(1, int(std::ceil(p.scale * ppu)));
            for (int a = 0; a < n; a++)
                for (int b = 0; b < n; b++) {
                    const int ix = int(sx) + a, iy = int(sy - p.scale * ppu) + b;
                    if (ix < 0 || iy < 0 || ix >= size || iy >= size) continue;
                    double& dz = depth[size_t(iy) * size + ix];
                    if (d >= dz) continue;
                    dz = d;
                    assetgen_put(dst, x0 + ix, y0 + iy, c);
                }
        }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: assetview ASSET_DIR OUT_DIR\n");
        return 2;
    }
    const std::string in = argv[1], out = argv[2];
    if (!assetgen_make_dirs(out)) return 1;
    // Images: 6 per row, 200 px tiles.
    const int tile = 200, per_row = 6, count = int(sizeof IMAGES / sizeof *IMAGES);
    // Rows are rounded up: 29 images need (29 + 5) / 6 = 5 rows, making the sheet 1256x1048.
    assetgen_image sheet = assetgen_image_make(per_row * (tile + 8) + 8, ((count + per_row - 1) / per_row) * (tile + 8) + 8,
                                               {40, 40, 40, 255});
    for (int i = 0; i < count; i++) {
        assetgen_image img;
        const int x = 8 + (i % per_row) * (tile + 8), y = 8 + (i / per_row) * (tile + 8);
        checker(sheet, x, y, tile, tile);
        // A missing image keeps its empty checkerboard tile, so later numbers still match their
        // places. It does not change the exit status.
        if (!load_png(in + "/png/" + IMAGES[i], img)) {
            std::printf("%2d %s: MISSING\n", i, IMAGES[i]);
            continue;
        }
        std::printf("%2d %s %dx%d\n", i, IMAGES[i], img.width, img.height);
        place(sheet, img, x, y, tile);
    }
    bool ok = assetgen_write_png(out + "/images.png", sheet);
    // Small icons again at the size the HUD shows them, on dark and light ground.
    assetgen_image hud = assetgen_image_make(16 * 40, 80, {30, 30, 30, 255});
    assetgen_fill_rect(hud, 0, 40, 16 * 40, 40, {190, 200, 210, 255});
    // k counts only the icons drawn, so skipped images leave no holes in the row.
    for (int i = 1, k = 0; i < count; i++) {
        assetgen_image img;
        if (!load_png(in + "/png/" + IMAGES[i], img) || img.width > 64 || img.height > 64) continue;
        place(hud, img, 4 + k * 40, 4, 32);
        place(hud, img, 4 + k * 40, 44, 32);
        k++;
    }
    // &= still evaluates the write, so one failed sheet does not stop the others.
    ok &= assetgen_write_png(out + "/hud_icons.png", hud);
    assetgen_image flags;
    if (load_png(in + "/png/ui/flags.png", flags)) {
        assetgen_image big = assetgen_image_make(flags.width, flags.height, {0, 0, 0, 255});
        checker(big, 0, 0, big.width, big.height);
        place(big, flags, 0, 0, flags.width);
        ok &= assetgen_write_png(out + "/flags.png", big);
    }
    // Models: one row each, four views.
    const int mt = 160, mcount = int(sizeof MODELS / sizeof *MODELS), cols = 2;
    // Two models stand side by side, each with four views: 21 models need 11 rows, 1336x1808
    // pixels.
    assetgen_image ms = assetgen_image_make(cols * (4 * (mt + 4) + 12), ((mcount + cols - 1) / cols) * (mt + 4) + 4,
                                            {48, 52, 58, 255});
    for (int i = 0; i < mcount; i++) {
        model m;
        if (!load_kv6(in + "/kv6/" + MODELS[i] + ".kv6", m)) {
            std::printf("model %s: MISSING\n", MODELS[i]);
            continue;
        }
        std::printf("model %2d %s %dx%dx%d, %zu voxels\n", i, MODELS[i], m.sx, m.sy, m.sz, m.voxels.size());
        const int bx = (i % cols) * (4 * (mt + 4) + 12) + 4, by = (i / cols) * (mt + 4) + 4;
        for (int v = 0; v < 4; v++) {
            assetgen_fill_rect(ms, bx + v * (mt + 4), by, mt, mt, {70, 76, 84, 255});
            render_model(ms, m, bx + v * (mt + 4), by, mt, v);
        }
    }
    ok &= assetgen_write_png(out + "/models.png", ms);

    std::map<std::string, model> mm;
    // Every entry is created before any part points at one, and a map keeps its elements in place.
    // A model that fails to load has no voxels and draws nothing.
    for (const char* name : MODELS) load_kv6(in + "/kv6/" + name + ".kv6", mm[name]);
    auto piv = [&](const char* name, double scale, double px, double py, double pup, double ox, double oy, double oup) {
        return part{&mm[name], scale, px, py, pup, ox, oy, oup};
    };
    // Pivots as the files hold them: read back from the header of each model.
    auto pivot = [&](const char* name, double scale, double ox, double oy, double oup) {
        std::vector<unsigned char> d;
        lodepng::load_file(d, in + "/kv6/" + name + ".kv6");
        float px = 0, py = 0, pz = 0;
        // A file too short to hold the three pivot floats leaves the pivot at zero.
        if (d.size() >= 28) {
            std::memcpy(&px, &d[16], 4);
            std::memcpy(&py, &d[20], 4);
            std::memcpy(&pz, &d[24], 4);
        }
        // The file measures the pivot's z downwards, while parts want it upwards: sz = 10 and pz =
        // 3 give 7.
        return piv(name, scale, px, py, mm[name].sz - pz, ox, oy, oup);
    };
    // Offsets are in units from a shared body point: x sideways, y forward, then up. The one leg
    // model is used twice, 0.25 to each side.
    const std::vector<part> standing = {
        pivot("playerhead", 0.1, 0, 0, 0),         pivot("playertorso", 0.1, 0, 0, 0),
        pivot("playerleg", 0.1, 0.25, 0, -0.9),    pivot("playerleg", 0.1, -0.25, 0, -0.9),
        pivot("playerarms", 0.1, 0, 0, -0.2),      pivot("semi", 0.05, -0.34, 1.0, -0.2),
    };
    // Crouching swaps in its own torso and leg models, with the legs moved back and up and the
    // arms and gun raised by 0.1.
    const std::vector<part> crouched = {
        pivot("playerhead", 0.1, 0, 0, 0),           pivot("playertorsoc", 0.1, 0, 0, 0),
        pivot("playerlegc", 0.1, 0.25, -0.525, -0.42), pivot("playerlegc", 0.1, -0.25, -0.525, -0.42),
        pivot("playerarms", 0.1, 0, 0, -0.1),        pivot("smg", 0.05, -0.34, 1.0, -0.1),
    };
    const int as = 320;
    assetgen_image asm_img = assetgen_image_make(4 * (as + 8) + 8, as + 16, {48, 52, 58, 255});
    const std::vector<part>* sets[2] = {&standing, &crouched};
    for (int i = 0; i < 4; i++) {
        assetgen_fill_rect(asm_img, 8 + i * (as + 8), 8, as, as, {70, 76, 84, 255});
        // The tiles run standing side, standing front, crouched side, crouched front.
        render_assembly(asm_img, *sets[i / 2], 8 + i * (as + 8), 8, as, i % 2 == 0);
    }
    ok &= assetgen_write_png(out + "/assembled.png", asm_img);
    return ok ? 0 : 1;
}
