// Map generator. Works on a byte-per-voxel material volume (16 MiB), then turns
// it into the store's bitmap and colour lists in one ordered pass.
#include "mapgen.h"

#include <algorithm>
#include <cmath>

namespace {

// Builds a voxel world from a seed and converts it to the map store. Terrain sets a height for
// each column, and caves, ledges, buildings, bridges and trees then edit the shared material
// volume, using those heights to find the ground. The passes from ledges onward also share one
// random stream, so reordering them or adding a draw changes everything placed afterwards. The
// arena skips the terrain and places fixed shapes instead. Both end in fill_store, which reads
// only the materials.
constexpr int W = MAP_WIDTH, H = MAP_HEIGHT, D = MAP_DEPTH;
static_assert(D == 64, "columns are handled as one 64-bit mask");

// The values index BASE_COLOR, so a new material needs a colour at the same position there.
enum Material : uint8_t {
    AIR = 0, GRASS, DIRT, ROCK, SAND, SEABED, WOOD, LEAVES, BRICK, CONCRETE, ROOF, PLANK, WATER,
};

// 0xRRGGBB base colours per material.
constexpr uint32_t BASE_COLOR[] = {
    0x000000, 0x4C8A32, 0x7A5432, 0x7C7A76, 0xC8B878, 0x2A5C8C, 0x6B4424, 0x2F7A2A,
    0x9A4A36, 0xA8A8A0, 0x5A3A30, 0x9C7448, 0x2C6AA8,
};

// Each xor-shift and odd multiplication is reversible, so distinct inputs give distinct outputs.
// Zero maps to zero, which is why hash3 and rng add a constant before hashing.
uint32_t hash32(uint32_t a) {
    a ^= a >> 16;
    a *= 0x7FEB352Du;
    a ^= a >> 15;
    a *= 0x846CA68Bu;
    a ^= a >> 16;
    return a;
}

// Hashing one coordinate inside the next makes their order count: (1, 2, 0) and (2, 1, 0) go
// through different chains.
uint32_t hash3(uint32_t seed, uint32_t x, uint32_t y, uint32_t z) {
    return hash32(seed ^ hash32(x * 0x9E3779B1u ^ hash32(y * 0x85EBCA77u ^ hash32(z + 0x27D4EB2Fu))));
}

// The output is also the next state, so a starting state fixes the whole sequence. range includes
// both ends and needs hi >= lo: range(5, 9) takes next() % 5, giving 0 to 4, and adds 5.
struct rng {
    uint32_t state;
    uint32_t next() { return state = hash32(state + 0x9E3779B9u); }
    int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<uint32_t>(hi - lo + 1)); }
};

// Keeps the top 24 bits, which a float holds exactly. The largest result is 16777215/16777216, so
// rounding never produces 1.
float lattice(uint32_t seed, int x, int y, int z) { return static_cast<float>(hash3(seed, x, y, z) >> 8) * (1.0f / 16777216.0f); }

// Eases t in 0..1 so that the slope is zero at both ends, which hides creases where noise cells
// meet. For example 0.25 becomes 0.0625 * 2.5 = 0.15625.
float smooth(float t) { return t * t * (3 - 2 * t); }

// Value noise in [0, 1), periodic over the map horizontally so the world tiles.
// Lattice values are tabulated once per field: hashing per sample is what made
// generation slow.
struct noise_field {
    // The cell size must divide the map width, or the last cell would be cut short and the noise
    // would jump at the wrap. The same period serves y as well as x.
    int cell = 1, period = 1, layers = 1;
    std::vector<float> v;  // [k][j][i]
    noise_field(uint32_t seed, int cell_size, int z_layers) : cell(cell_size), period(W / cell_size), layers(z_layers) {
        v.resize(static_cast<size_t>(period) * period * layers);
        for (int k = 0; k < layers; k++)
            for (int j = 0; j < period; j++)
                for (int i = 0; i < period; i++)
                    v[(static_cast<size_t>(k) * period + j) * period + i] = lattice(seed, i, j, k);
    }
    // The horizontal indices wrap, so the cell at the far edge blends back into point 0. k does
    // not wrap and must stay below layers.
    float at(int i, int j, int k) const {
        return v[(static_cast<size_t>(k) * period + (j % period)) * period + (i % period)];
    }
    // x, y >= 0 (map coordinates); z in lattice units of the same cell.
    float sample2(int x, int y) const {
        // Blends the four lattice points around the column, first along x and then along y. With
        // cell 64, x = 80 lies between points 1 and 2 at 16/64 = 0.25, which smooth turns into a
        // weight of 0.15625.
        int x0 = x / cell, y0 = y / cell;
        float tx = smooth(static_cast<float>(x % cell) / static_cast<float>(cell));
        float ty = smooth(static_cast<float>(y % cell) / static_cast<float>(cell));
        float a = at(x0, y0, 0) + (at(x0 + 1, y0, 0) - at(x0, y0, 0)) * tx;
        float b = at(x0, y0 + 1, 0) + (at(x0 + 1, y0 + 1, 0) - at(x0, y0 + 1, 0)) * tx;
        return a + (b - a) * ty;
    }
    float sample3(int x, int y, int z) const {
        // Stops one layer short of the last because z0 + 1 is read too, so the field needs at
        // least two layers. A z past the end gets a weight capped at 1 and repeats the last layer.
        int x0 = x / cell, y0 = y / cell, z0 = std::min(z / cell, layers - 2);
        float tx = smooth(static_cast<float>(x % cell) / static_cast<float>(cell));
        float ty = smooth(static_cast<float>(y % cell) / static_cast<float>(cell));
        float tz = smooth(std::min(1.0f, static_cast<float>(z - z0 * cell) / static_cast<float>(cell)));
        float r[2];
        for (int k = 0; k < 2; k++) {
            float a = at(x0, y0, z0 + k) + (at(x0 + 1, y0, z0 + k) - at(x0, y0, z0 + k)) * tx;
            float b = at(x0, y0 + 1, z0 + k) + (at(x0 + 1, y0 + 1, z0 + k) - at(x0, y0 + 1, z0 + k)) * tx;
            r[k] = a + (b - a) * ty;
        }
        return r[0] + (r[1] - r[0]) * tz;
    }
};

// Sums noise at ever finer scales, halving both the cell and the weight each time. Cell 128 with
// count 5 gives cells 128, 64, 32, 16 and 8 with weights 1 down to 0.0625. Dividing by their
// total, 1.9375, brings the sum back to the range of a single field. At least one octave must
// exist, or that total is zero.
struct fbm_field {
    std::vector<noise_field> octaves;
    fbm_field(uint32_t seed, int cell, int count) {
        for (int o = 0; o < count && cell >= 2; o++, cell /= 2)
            octaves.emplace_back(seed + static_cast<uint32_t>(o) * 101u, cell, 1);
    }
    float sample(int x, int y) const {
        float sum = 0, amp = 1, norm = 0;
        for (const noise_field& f : octaves) {
            sum += f.sample2(x, y) * amp;
            norm += amp;
            amp *= 0.5f;
        }
        return sum / norm;
    }
};

// The % operator keeps the sign of v, so n is added before the second one: wrapi(-1, 8) gives -1 +
// 8 = 7.
int wrapi(int v, int n) { return ((v % n) + n) % n; }

// Horizontal coordinates wrap in both accessors, so shapes may cross the map edge. z does not wrap
// and must be within 0..D-1. A column's voxels are contiguous from the top down, which lets
// callers take a pointer to z 0 and index the column directly.
struct world {
    std::vector<uint8_t> mat;     // [(y * W + x) * D + z], store z (0 = top)
    std::vector<int> height;      // terrain height above the bottom layer per column
    uint8_t& at(int x, int y, int z) { return mat[(static_cast<size_t>(wrapi(y, H)) * W + wrapi(x, W)) * D + z]; }
    int& h(int x, int y) { return height[static_cast<size_t>(wrapi(y, H)) * W + wrapi(x, W)]; }
    // Height 0 is the bottom layer; anything outside 1..62 is left alone.
    void put(int x, int y, int up, uint8_t m) {
        // Heights count upwards while stored z counts downwards: height 1 is z 62 and height 62 is
        // z 1. The silent range check lets callers draw shapes without clipping them first.
        if (up >= 1 && up < D - 1)
            at(x, y, D - 1 - up) = m;
    }
};

void make_terrain(world& w, uint32_t seed) {
    const fbm_field base_field(seed + 1, 128, 5), ridge_field(seed + 2, 64, 4);
    const noise_field mesa_field(seed + 3, 64, 1);
    for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++) {
            float base = base_field.sample(x, y);
            // Folds the noise so that its middle value becomes the crest: 0.5 gives 1, while 0.3
            // and 0.7 both give 0.6. Cubing narrows the ridges, as 0.6 adds only 0.216 * 22, about
            // 4.8 layers.
            float ridge = 1.0f - std::fabs(2.0f * ridge_field.sample(x, y) - 1.0f);
            float h = 8.0f + base * 20.0f + ridge * ridge * ridge * 22.0f;
            // The drop starts at zero on the threshold, so shores slope instead of breaking off. A
            // base of 0.3 loses 0.12 * 90 = 10.8 layers.
            if (base < 0.42f)
                h -= (0.42f - base) * 90.0f;  // lakes and bays
            float mesa = mesa_field.sample2(x, y);
            // Snaps the height to a multiple of 7: 14.5 becomes 14, while 15 becomes 21.
            if (mesa > 0.62f && h > 12.0f)
                h = std::floor((h + 6.0f) / 7.0f) * 7.0f;  // terraces with sheer cliffs between them
            int hi = std::clamp(static_cast<int>(h), 0, 52);
            // Land below sea level is flattened to 0, the mark for water that later passes test.
            // No column keeps a height between 0 and the sea level.
            if (hi < MAPGEN_SEA_LEVEL)
                hi = 0;
            w.h(x, y) = hi;
        }
    }
    // A second pass, because the slope reads neighbours on all four sides and their heights must
    // be final.
    for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++) {
            int hi = w.h(x, y);
            uint8_t* col = &w.at(x, y, 0);
            col[D - 1] = hi == 0 ? WATER : SEABED;
            // Adds the height differences across the column in x and in y. A rise of 3 over both
            // spans gives 6, which is steep enough to expose bare rock.
            int slope = std::abs(w.h(x + 1, y) - w.h(x - 1, y)) + std::abs(w.h(x, y + 1) - w.h(x, y - 1));
            for (int up = 1; up <= hi; up++) {
                int below_top = hi - up;
                uint8_t m = ROCK;
                // On gentle ground above the beach, a column of height 20 gets grass at 20, dirt
                // at 19 to 17 and rock from 16 down. Near the sea, sand replaces both grass and
                // dirt.
                if (below_top == 0)
                    m = slope > 5 ? ROCK : hi <= MAPGEN_SEA_LEVEL + 2 ? SAND : GRASS;
                else if (below_top < 4 && slope <= 5)
                    m = hi <= MAPGEN_SEA_LEVEL + 2 ? SAND : DIRT;
                col[D - 1 - up] = m;
            }
        }
    }
}

// Tunnels where two independent noise fields both pass through their middle.
void carve_caves(world& w, uint32_t seed) {
    // The carving loop doubles z, so samples reach at most 126, in layer 3 of cells of 32. The six
    // layers made here cover that and the layer after it. Doubling also squeezes the tunnels
    // vertically.
    const noise_field fa(seed + 11, 32, 2 * D / 32 + 2), fb(seed + 12, 32, 2 * D / 32 + 2);
    for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++) {
            int hi = w.h(x, y);
            // Keeps height 1 and the top three layers solid, so caves neither open the floor nor
            // break the surface, and the stored heights stay right. A height of 20 is carved from
            // 2 to 17.
            for (int up = 2; up <= hi - 3; up++) {
                int z = D - 1 - up;
                float a = fa.sample3(x, y, z * 2) - 0.5f;
                float b = fb.sample3(x, y, z * 2) - 0.5f;
                if (a * a + b * b < 0.0035f)
                    w.at(x, y, z) = AIR;
            }
        }
    }
}

// Flat rock shelves on a pillar: air underneath, so their undersides are coloured.
void add_ledges(world& w, rng& r) {
    for (int i = 0; i < MAPGEN_LEDGES; i++) {
        int cx = r.range(0, W - 1), cy = r.range(0, H - 1);
        int g = w.h(cx, cy);
        // Skips water and high ground. A rejected spot is not retried, so there may be fewer
        // ledges than MAPGEN_LEDGES.
        if (g == 0 || g > 40)
            continue;
        int lift = r.range(5, 9), rad = r.range(5, 9);
        // The pillar goes first and the disc then overwrites its top two layers with grass over
        // rock. The height map is left alone, so later passes still see the ground below the
        // shelf.
        int top = g + lift;
        for (int up = g; up <= top; up++)
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++)
                    w.put(cx + dx, cy + dy, up, ROCK);
        for (int dy = -rad; dy <= rad; dy++)
            for (int dx = -rad; dx <= rad; dx++)
                if (dx * dx + dy * dy <= rad * rad)
                    for (int t = 0; t < 2; t++)
                        w.put(cx + dx, cy + dy, top - t, t == 0 ? GRASS : ROCK);
    }
}

void add_buildings(world& w, rng& r) {
    int built = 0;
    // Each wanted building gets 20 tries on average, which bounds the loop on maps with little
    // suitable ground.
    for (int attempt = 0; attempt < MAPGEN_BUILDINGS * 20 && built < MAPGEN_BUILDINGS; attempt++) {
        int bx = r.range(0, W - 1), by = r.range(0, H - 1);
        int sx = r.range(8, 14), sy = r.range(8, 14), walls = r.range(5, 7);
        int lo = 99, hi = 0;
        for (int dy = 0; dy < sy; dy++)
            for (int dx = 0; dx < sx; dx++) {
                lo = std::min(lo, w.h(bx + dx, by + dy));
                hi = std::max(hi, w.h(bx + dx, by + dy));
            }
        // A water column has height 0 and fails the first test. The last test leaves room for the
        // roof at hi + walls + 1 below the top of the map.
        if (lo < MAPGEN_SEA_LEVEL || hi - lo > 6 || hi + walls + 2 >= D - 2)
            continue;
        // The floor sits at the highest ground under the footprint, and concrete fills the lower
        // columns up to it, so no part of the building hangs in the air.
        int floor_up = hi;
        for (int dy = 0; dy < sy; dy++) {
            for (int dx = 0; dx < sx; dx++) {
                int x = bx + dx, y = by + dy;
                for (int up = w.h(x, y); up <= floor_up; up++)
                    w.put(x, y, up, CONCRETE);
                bool edge = dx == 0 || dy == 0 || dx == sx - 1 || dy == sy - 1;
                for (int up = floor_up + 1; up <= floor_up + walls; up++) {
                    // The door is two wide and three high on the dy == 0 side: for sx = 10 it
                    // takes dx 4 and 5. Windows are single voxels in the third wall layer, at
                    // every third step along the edge.
                    bool door = dy == 0 && (dx == sx / 2 || dx == sx / 2 - 1) && up <= floor_up + 3;
                    bool window = up == floor_up + 3 && (dx + dy) % 3 == 1 && !(dx == 0 && dy == 0);
                    w.put(x, y, up, edge && !door && !window ? BRICK : AIR);
                }
                w.put(x, y, floor_up + walls + 1, ROOF);
                for (int up = floor_up + walls + 2; up < D - 1; up++)
                    w.put(x, y, up, AIR);
                // Later passes now take the roof as ground. Trees find ROOF instead of GRASS there
                // and stay off, while a bridge may start or end on it.
                w.h(x, y) = floor_up + walls + 1;
            }
        }
        built++;
    }
}

// Plank decks with railings across a valley or water between two higher points.
void add_bridges(world& w, rng& r) {
    int built = 0;
    for (int attempt = 0; attempt < MAPGEN_BRIDGES * 40 && built < MAPGEN_BRIDGES; attempt++) {
        int sx = r.range(0, W - 1), sy = r.range(0, H - 1);
        int start = w.h(sx, sy);
        if (start < 14 || start > 45)
            continue;
        bool along_x = r.next() & 1;
        int dxs = along_x ? 1 : 0, dys = along_x ? 0 : 1;
        int end = -1, lowest = start;
        // Looks for the first far bank more than 20 columns away that is at most one layer lower
        // than the start, with a dip of at least 8 between. From height 20 that means ground at 12
        // or less on the way, then 19 or more.
        for (int t = 4; t < 110; t++) {
            int g = w.h(sx + dxs * t, sy + dys * t);
            lowest = std::min(lowest, g);
            if (t > 20 && g >= start - 1 && lowest < start - 7) {
                end = t;
                break;
            }
        }
        if (end < 0)
            continue;
        int deck = start + 1;
        for (int t = 0; t <= end; t++) {
            for (int side = -1; side <= 1; side++) {
                // Swapping the direction components turns side into an offset across the bridge,
                // so one loop serves both axes.
                int x = sx + dxs * t + dys * side, y = sy + dys * t + dxs * side;
                w.put(x, y, deck, PLANK);
                // Clears three layers of headroom where the deck cuts into a slope. The posts must
                // come after this, as it would erase them; they stand on both sides at even t.
                for (int up = deck + 1; up <= deck + 3; up++)
                    w.put(x, y, up, AIR);
                if (side != 0 && (t % 2 == 0))
                    w.put(x, y, deck + 1, WOOD);
            }
        }
        built++;
    }
}

void add_trees(world& w, rng& r) {
    for (int i = 0; i < MAPGEN_TREES; i++) {
        int x = r.range(0, W - 1), y = r.range(0, H - 1);
        int g = w.h(x, y);
        // Testing the actual voxel as well as the height keeps trees off rock, roofs and other
        // surfaces that replaced the grass. The limit of 48 leaves room for the tallest tree,
        // whose crown ends at 48 + 6 + 1 + 3 = 58.
        if (g <= MAPGEN_SEA_LEVEL + 2 || g > 48 || w.at(x, y, D - 1 - g) != GRASS)
            continue;
        int trunk = r.range(4, 6), rad = r.range(2, 3);
        for (int up = g + 1; up <= g + trunk; up++)
            w.put(x, y, up, WOOD);
        int cz = g + trunk + 1;
        for (int dz = -rad; dz <= rad; dz++)
            for (int dy = -rad; dy <= rad; dy++)
                for (int dx = -rad; dx <= rad; dx++)
                    if (dx * dx + dy * dy + dz * dz <= rad * rad + 1 && w.at(x + dx, y + dy, std::clamp(D - 1 - (cz + dz), 0, D - 1)) == AIR)
                        w.put(x + dx, y + dy, cz + dz, LEAVES);
    }
}

uint32_t shade(uint8_t m, uint32_t seed, int x, int y, int z) {
    uint32_t base = BASE_COLOR[m];
    uint32_t hsh = hash3(seed + 99, static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(z));
    // One offset from -8 to 8 is added to all three channels, varying brightness more than hue. It
    // depends only on seed and position, so repeated runs give the same colour.
    int jitter = static_cast<int>(hsh % 17) - 8;
    uint32_t out = 0x7F000000u;
    for (int c = 0; c < 3; c++) {
        int v = static_cast<int>((base >> (8 * c)) & 0xFF) + jitter;
        out |= static_cast<uint32_t>(std::clamp(v, 0, 255)) << (8 * c);
    }
    return out;
}

// The arena's colours: the material's base colour, the ground in tiles of
// two tones, so that the bytes compress to almost nothing.
uint32_t plain(uint8_t m, uint32_t, int x, int y, int) {
    const uint32_t base = BASE_COLOR[m];
    // Tiles are 8 by 8 columns: (0, 0) is light and (8, 0) dark. The subtraction works on all
    // channels at once and relies on each being at least 8, or it would borrow from the next:
    // 0x4C8A32 becomes 0x44822A.
    const bool dark = m == GRASS && ((x / 8 + y / 8) & 1);
    return 0x7F000000u | (dark ? (base & 0xFEFEFE) - 0x080808 : base);
}

// Bitmap and colours: exposed voxels and the whole bottom layer are coloured.
void fill_store(voxel_map* map, const world& w, uint32_t seed,
                uint32_t (*color)(uint8_t m, uint32_t seed, int x, int y, int z) = shade) {
    map_free(map);
    map->width = W;
    map->height = H;
    map->depth = D;
    map->chunks.resize(static_cast<size_t>(W / MAP_CHUNK_SIZE) * (H / MAP_CHUNK_SIZE));
    for (map_chunk& c : map->chunks) {
        c.capacity = MAP_CHUNK_INITIAL_CAPACITY;
        c.count = 0;
        c.blocks.reserve(MAP_CHUNK_INITIAL_CAPACITY);
    }
    // One mask per column, with bit z set for anything but air, water included. Bit 0 is the top
    // and bit 63 the bottom.
    std::vector<uint64_t> cols(static_cast<size_t>(W) * H);
    for (size_t c = 0; c < cols.size(); c++) {
        const uint8_t* m = &w.mat[c * D];
        uint64_t bits = 0;
        for (int z = 0; z < D; z++)
            bits |= static_cast<uint64_t>(m[z] != AIR) << z;
        cols[c] = bits;
    }
    map->geometry.resize(cols.size() * 2);
    for (size_t c = 0; c < cols.size(); c++) {
        // Each column takes two words, the low one for z 0 to 31 and the next for z 32 to 63.
        map->geometry[2 * c] = static_cast<uint32_t>(cols[c]);
        map->geometry[2 * c + 1] = static_cast<uint32_t>(cols[c] >> 32);
    }
    auto col = [&](int x, int y) { return cols[static_cast<size_t>(wrapi(y, H)) * W + wrapi(x, W)]; };
    constexpr uint64_t BOTTOM = uint64_t{1} << (D - 1);
    for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++) {
            uint64_t s = col(x, y);
            // Solid with solid on all six sides (below the bottom counts as solid,
            // above the top as air): buried, no colour.
            uint64_t closed = col(x, y + 1) & col(x, y - 1) & col(x + 1, y) & col(x - 1, y) & ((s >> 1) | BOTTOM) & (s << 1);
            // In flat ground solid from z 60 to 63, closed covers 61 to 63, so only 60 is exposed;
            // the second term adds 63 back.
            uint64_t colored = (s & ~closed) | (s & BOTTOM);
            map_chunk& chunk = map->chunks[map_chunk_index(map, x, y)];
            const uint8_t* m = &w.mat[(static_cast<size_t>(y) * W + x) * D];
            while (colored) {
                // Takes the lowest set bit and then clears it, so a column's voxels are appended
                // from the top down. The loop condition matters, because the builtin is undefined
                // for zero.
                int z = __builtin_ctzll(colored);
                colored &= colored - 1;
                // capacity and count are fields of their own beside the vector and must be updated
                // with it. Doubling needs a nonzero initial capacity.
                if (chunk.count == chunk.capacity) {
                    chunk.capacity *= 2;
                    chunk.blocks.reserve(static_cast<size_t>(chunk.capacity));
                }
                chunk.blocks.push_back({map_key(x, y, z), color(m[z], seed, x, y, z)});
                chunk.count++;
            }
        }
    }
}

}  // namespace

// Returns false only for a null map. The volume must start as all air, because make_terrain writes
// nothing above the surface. Caves come before the structures so that they cut only natural
// ground.
bool mapgen_generate(voxel_map* map, uint32_t seed) {
    if (!map)
        return false;
    world w;
    w.mat.assign(static_cast<size_t>(W) * H * D, AIR);
    w.height.assign(static_cast<size_t>(W) * H, 0);
    rng r{hash32(seed ^ 0xA5A5A5A5u)};
    make_terrain(w, seed);
    carve_caves(w, seed);
    add_ledges(w, r);
    add_buildings(w, r);
    add_bridges(w, r);
    add_trees(w, r);
    fill_store(map, w, seed);
    return true;
}

// The seed only moves the mounds along y and places the pillars. Heights stay 0 here, because
// shapes are placed relative to MAPGEN_ARENA_GROUND and fill_store does not read them.
bool mapgen_arena(voxel_map* map, uint32_t seed) {
    if (!map)
        return false;
    world w;
    w.mat.assign(static_cast<size_t>(W) * H * D, AIR);
    w.height.assign(static_cast<size_t>(W) * H, 0);
    rng r{hash32(seed ^ 0x5A5A5A5Au)};
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            w.at(x, y, D - 1) = DIRT;
            for (int up = 1; up < MAPGEN_ARENA_GROUND; up++)
                w.put(x, y, up, DIRT);
            w.put(x, y, MAPGEN_ARENA_GROUND, GRASS);
        }
    // Mounds either side of the middle: stepped, grass on every step.
    for (int m = 0; m < 2; m++) {
        const int cx = m == 0 ? 216 : 296, cy = r.range(236, 276);
        for (int step = 0; step < 6; step++) {
            // Each step is one layer higher and two columns narrower on every side, from 25 by 25
            // down to 5 by 5. Writing dirt one layer below turns the grass it covers into soil.
            const int half = 12 - 2 * step, up = MAPGEN_ARENA_GROUND + 1 + step;
            for (int y = cy - half; y <= cy + half; y++)
                for (int x = cx - half; x <= cx + half; x++) {
                    w.put(x, y, up - 1, DIRT);
                    w.put(x, y, up, GRASS);
                }
        }
    }
    // A brick wall across the middle with gaps, and concrete pillars for cover.
    for (int y = 200; y < 312; y++) {
        // Works in bands of 12 rows, leaving out one in three: rows 204 to 227 are wall and 228 to
        // 239 a gap.
        if ((y / 12) % 3 == 1)
            continue;
        for (int up = 1; up <= 4; up++)
            w.put(256, y, MAPGEN_ARENA_GROUND + up, BRICK);
    }
    for (int i = 0; i < 12; i++) {
        // Pillars start at ground level wherever they land, so one drawn inside a mound replaces
        // part of it, and two may overlap.
        const int x = r.range(160, 352), y = r.range(160, 352);
        for (int up = 1; up <= 3; up++)
            for (int dy = 0; dy < 2; dy++)
                for (int dx = 0; dx < 2; dx++)
                    w.put(x + dx, y + dy, MAPGEN_ARENA_GROUND + up, CONCRETE);
    }
    fill_store(map, w, seed, plain);
    return true;
}

// Encodes the generated map into memory instead of a file, and treats an encoded size of 0 as
// failure.
bool mapgen_generate_vxl(uint32_t seed, std::vector<uint8_t>* out) {
    if (!out)
        return false;
    voxel_map map;
    if (!mapgen_generate(&map, seed))
        return false;
    return map_encode(&map, out) > 0;
}
