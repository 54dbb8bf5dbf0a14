// The 21 voxel models, built on a grid in (x width, y forward, h up) and
// written in the KV6 layout the game reads: header, pivot, surface voxels
// column by column with their exposed-face bits and nearest table normal,
// the per-x counts and the per-column counts.
//
// Pure black (0, 0, 0) marks team-colour voxels; every other colour is kept
// away from it through shading. Enclosed cavities are filled before export so
// a face bit always means the neighbour cell is open to the outside.
#include "gen.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

struct colour {
    uint8_t r, g, b;
};
const colour TEAM = {0, 0, 0};
const colour SKIN = {222, 170, 128};
const colour SKIN_DARK = {196, 146, 108};
const colour BOOT = {62, 46, 32};
const colour BELT = {96, 66, 36};
const colour BUCKLE = {206, 184, 92};
const colour GUNMETAL = {64, 66, 72};
const colour STEEL = {150, 154, 160};
const colour WOOD = {128, 84, 44};
const colour WOOD_DARK = {98, 62, 32};
const colour BRASS = {212, 170, 70};

struct grid {
    int sx, sy, sz;
    std::vector<uint8_t> solid;  // 1 where a voxel is
    std::vector<colour> col;
    uint32_t seed;
};

grid make_grid(int sx, int sy, int sz, uint32_t seed) {
    grid g{sx, sy, sz, std::vector<uint8_t>(size_t(sx) * sy * sz), std::vector<colour>(size_t(sx) * sy * sz), seed};
    return g;
}

size_t at(const grid& g, int x, int y, int h) { return (size_t(x) * g.sy + y) * g.sz + h; }
bool inside(const grid& g, int x, int y, int h) { return x >= 0 && y >= 0 && h >= 0 && x < g.sx && y < g.sy && h < g.sz; }

void set(grid& g, int x, int y, int h, colour c) {
    if (!inside(g, x, y, h)) return;
    g.solid[at(g, x, y, h)] = 1;
    g.col[at(g, x, y, h)] = c;
}

// Inclusive box in (x, y, h).
void box(grid& g, int x0, int y0, int h0, int x1, int y1, int h1, colour c) {
    for (int x = x0; x <= x1; x++)
        for (int y = y0; y <= y1; y++)
            for (int h = h0; h <= h1; h++) set(g, x, y, h, c);
}

// Voxels whose centres lie within r of the segment a-b.
void capsule(grid& g, double ax, double ay, double ah, double bx, double by, double bh, double r, colour c) {
    for (int x = 0; x < g.sx; x++)
        for (int y = 0; y < g.sy; y++)
            for (int h = 0; h < g.sz; h++) {
                const double px = x + 0.5 - ax, py = y + 0.5 - ay, ph = h + 0.5 - ah;
                const double dx = bx - ax, dy = by - ay, dh = bh - ah;
                const double len2 = dx * dx + dy * dy + dh * dh;
                const double t = len2 > 0 ? assetgen_clamp((px * dx + py * dy + ph * dh) / len2, 0, 1) : 0;
                const double qx = px - dx * t, qy = py - dy * t, qh = ph - dh * t;
                if (qx * qx + qy * qy + qh * qh <= r * r) set(g, x, y, h, c);
            }
}

// Ellipsoid centred at (cx, cy, ch) with radii (rx, ry, rh).
void blob(grid& g, double cx, double cy, double ch, double rx, double ry, double rh, colour c) {
    for (int x = 0; x < g.sx; x++)
        for (int y = 0; y < g.sy; y++)
            for (int h = 0; h < g.sz; h++) {
                const double u = (x + 0.5 - cx) / rx, v = (y + 0.5 - cy) / ry, w = (h + 0.5 - ch) / rh;
                if (u * u + v * v + w * w <= 1.0) set(g, x, y, h, c);
            }
}

// ---- normal table -----------------------------------------------------------------
struct vec3 {
    double x, y, z;
};

std::vector<vec3> normal_table() {
    std::vector<vec3> t(256);
    const double golden = (1.0 + std::sqrt(5.0)) / 2.0;
    auto round5 = [](double v) { return std::floor(v * 100000.0 + 0.5) / 100000.0; };
    for (int i = 0; i < 255; i++) {
        const double z = (i - 127) * 2.0 / 255.0;
        const double r = std::sqrt(1.0 - z * z);
        const double a = i * 2.0 * ASSETGEN_PI * (2.0 - golden);
        t[size_t(i)] = {round5(r * assetgen_cos(a)), round5(r * assetgen_sin(a)), round5(z)};
    }
    t[255] = {0, 0, 1};
    return t;
}

uint8_t nearest_normal(const std::vector<vec3>& table, vec3 d) {
    int best = 0;
    double best_dot = -1e9;
    for (int i = 0; i < 256; i++) {
        const double dot = table[size_t(i)].x * d.x + table[size_t(i)].y * d.y + table[size_t(i)].z * d.z;
        if (dot > best_dot) {
            best_dot = dot;
            best = i;
        }
    }
    return uint8_t(best);
}

// ---- export -----------------------------------------------------------------------
void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}
void putf(std::vector<uint8_t>& b, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    put32(b, v);
}

// Marks the empty cells reachable from outside the box; the rest counts as solid.
std::vector<uint8_t> outside_air(const grid& g) {
    std::vector<uint8_t> air(g.solid.size());
    std::vector<int> stack;
    auto push = [&](int x, int y, int h) {
        if (!inside(g, x, y, h)) return;
        const size_t i = at(g, x, y, h);
        if (g.solid[i] || air[i]) return;
        air[i] = 1;
        stack.push_back(int(i));
    };
    for (int x = 0; x < g.sx; x++)
        for (int y = 0; y < g.sy; y++)
            for (int h = 0; h < g.sz; h++)
                if (x == 0 || y == 0 || h == 0 || x == g.sx - 1 || y == g.sy - 1 || h == g.sz - 1) push(x, y, h);
    while (!stack.empty()) {
        const int i = stack.back();
        stack.pop_back();
        const int h = i % g.sz, y = (i / g.sz) % g.sy, x = i / (g.sz * g.sy);
        push(x - 1, y, h);
        push(x + 1, y, h);
        push(x, y - 1, h);
        push(x, y + 1, h);
        push(x, y, h - 1);
        push(x, y, h + 1);
    }
    return air;
}

bool write_kv6(const std::string& path, const grid& g, double pivot_x, double pivot_y, double pivot_up) {
    static const std::vector<vec3> table = normal_table();
    const std::vector<uint8_t> air = outside_air(g);
    auto open = [&](int x, int y, int h) { return !inside(g, x, y, h) || air[at(g, x, y, h)]; };
    assetgen_rng rng{g.seed};
    std::vector<uint8_t> voxels;
    std::vector<uint32_t> per_x(size_t(g.sx));
    std::vector<uint16_t> per_column(size_t(g.sx) * g.sy);
    uint32_t count = 0;
    for (int x = 0; x < g.sx; x++)
        for (int y = 0; y < g.sy; y++)
            for (int z = 0; z < g.sz; z++) {  // file z grows downward: top of the column first
                const int h = g.sz - 1 - z;
                if (!g.solid[at(g, x, y, h)]) continue;
                uint8_t faces = 0;
                vec3 n{0, 0, 0};
                const struct {
                    int dx, dy, dh;
                    uint8_t bit;
                    vec3 dir;  // in file axes (z down)
                } sides[6] = {{-1, 0, 0, 1, {-1, 0, 0}}, {1, 0, 0, 2, {1, 0, 0}},  {0, -1, 0, 4, {0, -1, 0}},
                              {0, 1, 0, 8, {0, 1, 0}},   {0, 0, 1, 16, {0, 0, -1}}, {0, 0, -1, 32, {0, 0, 1}}};
                vec3 first{0, 0, 0};
                for (const auto& s : sides)
                    if (open(x + s.dx, y + s.dy, h + s.dh)) {
                        if (!faces) first = s.dir;
                        faces |= s.bit;
                        n.x += s.dir.x;
                        n.y += s.dir.y;
                        n.z += s.dir.z;
                    }
                if (!faces) continue;  // interior: never seen, never stored
                const double len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
                n = len > 1e-9 ? vec3{n.x / len, n.y / len, n.z / len} : first;
                colour c = g.col[at(g, x, y, h)];
                const double f = 1.0 + 0.04 * assetgen_rng_signed(rng);
                if (c.r || c.g || c.b) {  // shade, but never into the team colour
                    c = {uint8_t(assetgen_clamp(std::floor(c.r * f + 0.5), 0, 255)),
                         uint8_t(assetgen_clamp(std::floor(c.g * f + 0.5), 0, 255)),
                         uint8_t(assetgen_clamp(std::floor(c.b * f + 0.5), 0, 255))};
                    if (!c.r && !c.g && !c.b) c = {1, 1, 1};
                }
                voxels.insert(voxels.end(), {c.b, c.g, c.r, 128, uint8_t(z), uint8_t(z >> 8), faces,
                                             nearest_normal(table, n)});
                per_x[size_t(x)]++;
                per_column[size_t(x) * g.sy + y]++;
                count++;
            }
    std::vector<uint8_t> b;
    put32(b, 0x6C78764Bu);
    put32(b, uint32_t(g.sx));
    put32(b, uint32_t(g.sy));
    put32(b, uint32_t(g.sz));
    putf(b, float(pivot_x));
    putf(b, float(pivot_y));
    putf(b, float(g.sz - pivot_up));  // the file holds the pivot measured downward
    put32(b, count);
    b.insert(b.end(), voxels.begin(), voxels.end());
    for (uint32_t v : per_x) put32(b, v);
    for (uint16_t v : per_column) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    }
    return assetgen_write_file(path, b.data(), b.size());
}

// ---- the models -------------------------------------------------------------------
grid head() {
    grid g = make_grid(6, 6, 6, 0x4EAD);
    box(g, 0, 0, 0, 5, 5, 4, SKIN);
    const colour helmet = {88, 98, 58};
    box(g, 0, 0, 4, 5, 5, 5, helmet);   // helmet shell
    box(g, 0, 0, 3, 5, 1, 3, helmet);   // back rim
    box(g, 0, 0, 3, 0, 5, 3, helmet);   // side rims
    box(g, 5, 0, 3, 5, 5, 3, helmet);
    box(g, 0, 5, 4, 5, 5, 4, {70, 80, 46});  // brim over the face
    set(g, 1, 5, 2, {40, 32, 30});           // eyes on the +y face
    set(g, 4, 5, 2, {40, 32, 30});
    box(g, 2, 5, 0, 3, 5, 0, {160, 90, 80});  // mouth
    box(g, 2, 5, 1, 3, 5, 1, SKIN_DARK);      // nose shadow
    return g;
}

grid torso() {
    grid g = make_grid(8, 4, 9, 0x7050);
    box(g, 0, 0, 0, 7, 3, 8, TEAM);
    box(g, 0, 0, 0, 7, 3, 1, BELT);
    box(g, 3, 3, 0, 4, 3, 1, BUCKLE);
    box(g, 3, 1, 8, 4, 2, 8, SKIN);          // neck
    box(g, 2, 3, 8, 5, 3, 8, SKIN_DARK);     // open collar
    box(g, 1, 3, 2, 1, 3, 7, BELT);          // braces over the shirt, front and back
    box(g, 6, 3, 2, 6, 3, 7, BELT);
    box(g, 1, 0, 2, 1, 0, 7, BELT);
    box(g, 6, 0, 2, 6, 0, 7, BELT);
    box(g, 2, 3, 4, 2, 3, 5, {70, 74, 60});  // pouch
    return g;
}

grid torso_crouched() {
    // Leaning forward: the shoulders (top) sit at the front, the hips at the back.
    grid g = make_grid(8, 8, 7, 0x70C0);
    for (int h = 0; h < 7; h++) {
        const int y0 = h * 4 / 6;
        box(g, 0, y0, h, 7, y0 + 3, h, TEAM);
    }
    box(g, 0, 0, 0, 7, 3, 0, BELT);
    box(g, 3, 3, 0, 4, 3, 0, BUCKLE);
    box(g, 3, 5, 6, 4, 6, 6, SKIN);
    for (int h = 1; h < 7; h++) {  // braces following the lean
        const int y = h * 4 / 6 + 3;
        set(g, 1, y, h, BELT);
        set(g, 6, y, h, BELT);
    }
    return g;
}

grid leg() {
    grid g = make_grid(3, 5, 12, 0x1E6);
    box(g, 0, 0, 3, 2, 2, 11, TEAM);   // trousers
    box(g, 0, 0, 0, 2, 3, 2, BOOT);    // boot
    box(g, 0, 4, 0, 2, 4, 0, BOOT);    // toe cap
    box(g, 0, 0, 3, 2, 0, 3, {80, 60, 40});  // boot top at the heel
    return g;
}

grid leg_crouched() {
    grid g = make_grid(3, 7, 8, 0x1EC);
    box(g, 0, 0, 5, 2, 5, 7, TEAM);    // thigh, forward from the hip
    box(g, 0, 3, 2, 2, 5, 5, TEAM);    // shin, down at the knee
    box(g, 0, 3, 0, 2, 6, 1, BOOT);    // boot
    return g;
}

grid arms() {
    // Pivot (5.5, -0.5, 5.5): one arm along x 0-1 holding the grip near (2, 9.5, 5.5),
    // the other from x 9-11 reaching across to the fore-end.
    grid g = make_grid(12, 14, 6, 0xA535);
    capsule(g, 1.0, 0.5, 4.8, 1.2, 4.5, 1.5, 1.05, TEAM);   // upper arm, down to the elbow
    capsule(g, 1.2, 4.5, 1.5, 1.6, 8.2, 4.3, 1.0, TEAM);    // forearm, up to the wrist
    capsule(g, 1.7, 8.6, 4.5, 2.2, 9.8, 4.9, 0.9, SKIN);    // hand on the grip
    capsule(g, 10.5, 0.5, 4.8, 10.0, 5.0, 1.5, 1.05, TEAM);
    capsule(g, 10.0, 5.0, 1.5, 5.5, 11.0, 4.2, 1.0, TEAM);
    capsule(g, 5.2, 11.4, 4.4, 3.6, 12.8, 4.8, 0.95, SKIN);
    return g;
}

grid dead() {
    grid g = make_grid(8, 24, 4, 0xDEAD);
    box(g, 1, 0, 0, 2, 1, 2, BOOT);
    box(g, 5, 0, 0, 6, 1, 2, BOOT);
    box(g, 1, 2, 0, 2, 11, 2, TEAM);
    box(g, 5, 2, 0, 6, 11, 2, TEAM);
    box(g, 0, 12, 0, 7, 19, 3, TEAM);
    box(g, 0, 12, 0, 7, 13, 3, BELT);
    box(g, 3, 12, 3, 4, 13, 3, BUCKLE);
    box(g, 2, 20, 0, 5, 23, 3, SKIN);
    box(g, 2, 20, 3, 5, 23, 3, {88, 98, 58});  // helmet
    box(g, 0, 14, 0, 0, 19, 1, SKIN);          // hands resting by the sides
    box(g, 7, 14, 0, 7, 19, 1, SKIN);
    return g;
}

grid intel() {
    grid g = make_grid(8, 3, 6, 0x1E7E);
    box(g, 0, 0, 0, 7, 2, 4, TEAM);
    box(g, 2, 1, 5, 5, 1, 5, {60, 44, 30});   // handle
    box(g, 1, 0, 3, 1, 0, 3, STEEL);           // latches
    box(g, 6, 0, 3, 6, 0, 3, STEEL);
    box(g, 0, 0, 0, 0, 2, 0, {70, 70, 74});    // feet
    box(g, 7, 0, 0, 7, 2, 0, {70, 70, 74});
    return g;
}

grid command_post() {
    grid g = make_grid(12, 12, 8, 0xC0);
    for (int h = 0; h < 7; h++) {
        const int half = 6 - (h * 6 + 3) / 7;  // A-frame narrowing to the ridge
        box(g, 6 - half - 0, 1, h, 5 + half, 10, h, TEAM);
    }
    box(g, 5, 0, 7, 6, 11, 7, WOOD);           // ridge pole
    box(g, 5, 0, 0, 6, 0, 6, WOOD);            // front and back poles
    box(g, 5, 11, 0, 6, 11, 6, WOOD);
    for (int h = 0; h < 4; h++) box(g, 4, 1, h, 7, 1, h, {34, 28, 22});  // open door, dark inside
    box(g, 0, 0, 0, 0, 0, 0, WOOD_DARK);       // pegs
    box(g, 11, 0, 0, 11, 0, 0, WOOD_DARK);
    box(g, 0, 11, 0, 0, 11, 0, WOOD_DARK);
    box(g, 11, 11, 0, 11, 11, 0, WOOD_DARK);
    return g;
}

grid rifle() {
    grid g = make_grid(3, 32, 8, 0x5E31);
    box(g, 0, 0, 2, 2, 3, 5, WOOD);            // butt
    box(g, 1, 4, 3, 1, 9, 5, WOOD);            // stock neck
    box(g, 0, 10, 3, 2, 19, 6, GUNMETAL);      // receiver
    box(g, 1, 9, 0, 1, 11, 2, WOOD_DARK);      // grip
    box(g, 1, 12, 1, 1, 14, 1, GUNMETAL);      // trigger guard
    box(g, 0, 15, 3, 2, 21, 4, WOOD);          // fore-end
    box(g, 1, 20, 5, 1, 31, 5, GUNMETAL);      // long barrel
    box(g, 1, 29, 6, 1, 29, 6, STEEL);         // front sight
    box(g, 1, 11, 7, 1, 18, 7, {36, 38, 42});  // scope tube
    set(g, 1, 11, 7, {90, 140, 200});          // lenses
    set(g, 1, 18, 7, {90, 140, 200});
    return g;
}

grid smg() {
    grid g = make_grid(3, 24, 9, 0x5116);
    box(g, 1, 0, 6, 1, 5, 6, STEEL);           // folding wire stock
    box(g, 1, 0, 3, 1, 0, 6, STEEL);
    box(g, 1, 1, 3, 1, 5, 3, STEEL);
    box(g, 0, 6, 4, 2, 16, 7, GUNMETAL);       // body
    box(g, 1, 8, 1, 1, 9, 3, {50, 50, 54});    // grip
    box(g, 1, 12, 0, 1, 14, 3, {44, 44, 48});  // box magazine
    box(g, 1, 17, 6, 1, 23, 6, GUNMETAL);      // short barrel
    box(g, 0, 17, 5, 2, 19, 7, {56, 58, 62});  // barrel shroud
    box(g, 1, 15, 8, 1, 15, 8, STEEL);         // sight
    return g;
}

grid shotgun() {
    grid g = make_grid(3, 30, 7, 0x5407);
    box(g, 0, 0, 1, 2, 3, 4, WOOD);            // butt
    box(g, 1, 4, 2, 1, 9, 4, WOOD);
    box(g, 0, 10, 2, 2, 15, 5, GUNMETAL);      // receiver
    box(g, 1, 10, 0, 1, 11, 1, WOOD_DARK);     // grip
    box(g, 0, 16, 5, 2, 29, 6, {70, 72, 78});  // thick barrel
    box(g, 1, 16, 3, 1, 29, 4, {58, 60, 66});  // magazine tube
    box(g, 0, 18, 2, 2, 23, 4, WOOD_DARK);     // pump
    return g;
}

grid spade() {
    grid g = make_grid(4, 36, 6, 0x5BAD);
    box(g, 0, 0, 1, 3, 0, 4, WOOD_DARK);       // D-grip
    box(g, 0, 0, 1, 0, 3, 1, WOOD_DARK);
    box(g, 3, 0, 1, 3, 3, 1, WOOD_DARK);
    box(g, 0, 3, 1, 3, 3, 2, WOOD_DARK);
    box(g, 1, 4, 2, 2, 25, 3, WOOD);           // handle
    box(g, 1, 24, 2, 2, 26, 3, STEEL);         // collar
    for (int y = 27; y < 36; y++) {            // blade tapering to the tip
        const int inset = y >= 33 ? y - 32 : 0;
        box(g, 0, y, 0 + inset, 3, y, 5 - inset, {168, 170, 176});
    }
    return g;
}

grid block_model() {
    grid g = make_grid(8, 8, 8, 0xB10C);
    box(g, 0, 0, 0, 7, 7, 7, {200, 200, 200});
    return g;
}

grid grenade() {
    grid g = make_grid(5, 5, 7, 0x64E);
    blob(g, 2.5, 2.5, 2.6, 2.55, 2.55, 2.7, {70, 88, 48});
    box(g, 2, 2, 5, 2, 2, 6, {110, 112, 116});  // fuse
    box(g, 1, 2, 6, 3, 2, 6, STEEL);            // lever top
    box(g, 3, 2, 2, 3, 2, 5, STEEL);            // lever down the side
    set(g, 4, 2, 5, {214, 196, 70});            // pin ring
    set(g, 4, 1, 5, {214, 196, 70});
    set(g, 4, 3, 5, {214, 196, 70});
    return g;
}

grid tracer(int length, colour head_c, colour tail_c, uint32_t seed) {
    grid g = make_grid(1, length, 1, seed);
    for (int y = 0; y < length; y++) {
        const double t = double(y) / (length - 1);  // tail at y 0, bright head forward
        set(g, 0, y, 0,
            {uint8_t(tail_c.r + (head_c.r - tail_c.r) * t), uint8_t(tail_c.g + (head_c.g - tail_c.g) * t),
             uint8_t(tail_c.b + (head_c.b - tail_c.b) * t)});
    }
    return g;
}

grid casing(int length, colour body, colour end, uint32_t seed) {
    grid g = make_grid(2, length, 2, seed);
    box(g, 0, 0, 0, 1, length - 1, 1, body);
    box(g, 0, 0, 0, 1, 0, 1, end);
    return g;
}

}  // namespace

bool assetgen_models(const std::string& root) {
    const std::string dir = root + "/kv6/";
    if (!assetgen_make_dirs(dir)) return false;
    bool ok = true;
    auto out = [&](const char* name, const grid& g, double px, double py, double pup) {
        ok &= write_kv6(dir + name, g, px, py, pup);
    };
    // Body pivots match the fixed hit boxes so players are hit where they are drawn.
    out("playerdead.kv6", dead(), 4.0, 12.0, 0.0);
    out("playerhead.kv6", head(), 2.5, 2.5, 0.5);
    out("playertorso.kv6", torso(), 3.5, 1.5, 9.5);
    out("playertorsoc.kv6", torso_crouched(), 3.5, 6.5, 6.5);
    out("playerarms.kv6", arms(), 5.5, -0.5, 5.5);
    out("playerleg.kv6", leg(), 1.0, 1.5, 12.0);
    out("playerlegc.kv6", leg_crouched(), 1.0, 1.5, 7.0);
    out("intel.kv6", intel(), 4.0, 1.5, 0.0);
    out("cp.kv6", command_post(), 6.0, 6.0, 0.0);
    // Guns are held at the grip: the hand of the arms model closes around it.
    out("semi.kv6", rifle(), 1.5, 10.5, 4.0);
    out("smg.kv6", smg(), 1.5, 8.5, 4.5);
    out("shotgun.kv6", shotgun(), 1.5, 10.5, 3.5);
    out("spade.kv6", spade(), 2.0, 2.0, 3.0);
    out("block.kv6", block_model(), 4.0, 4.0, 4.0);
    out("grenade.kv6", grenade(), 2.5, 2.5, 3.5);
    out("semitracer.kv6", tracer(12, {255, 250, 190}, {255, 150, 40}, 0x7A1), 0.5, 6.0, 0.5);
    out("smgtracer.kv6", tracer(8, {255, 240, 160}, {255, 160, 50}, 0x7A2), 0.5, 4.0, 0.5);
    out("shotguntracer.kv6", tracer(10, {255, 220, 120}, {240, 110, 30}, 0x7A3), 0.5, 5.0, 0.5);
    out("semicasing.kv6", casing(5, BRASS, {180, 140, 60}, 0xCA1), 1.0, 2.5, 1.0);
    out("smgcasing.kv6", casing(3, BRASS, {180, 140, 60}, 0xCA2), 1.0, 1.5, 1.0);
    out("shotguncasing.kv6", casing(4, {190, 40, 36}, BRASS, 0xCA3), 1.0, 2.0, 1.0);
    return ok;
}
