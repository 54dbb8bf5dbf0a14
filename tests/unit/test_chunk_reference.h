// A deliberately plain mesher for tests: one voxel query at a time against a
// full chunk_copy of the map (the whole bitmap), written straight from the
// meshing rules without bit tricks or snapshots. The production meshers must
// produce byte-identical meshes.
#pragma once

#include "view/chunk.h"
#include "world/map.h"
#include "view/tesselator.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace reference {

// The remainder of a negative number is negative in C++, hence the second step: -1 becomes -1 +
// 512 = 511, while 512 becomes 0.
inline int wrap(int v) { return ((v % 512) + 512) % 512; }

// Solidity as the meshers see it: columns wrap, above the map is air, below it solid.
inline bool solid(const chunk_copy& c, int x, int y, int z) {
    // Both z limits are answered here, so only z from 0 to 63 reaches the bitmap query.
    if (z < 0)
        return false;
    if (z > 63)
        return true;
    return map_copy_is_solid(&c, wrap(x), wrap(y), z);
}

// Red lands in the lowest byte and alpha is fixed at 255. The channels are not masked, so each
// must already be within 0 to 255 or it would spill into its neighbour.
inline uint32_t rgba(int r, int g, int b) {
    return static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b) << 16 | 0xFF000000u;
}

// Vertices (scene x, height, scene z) for the unit cube at (x, h, y), per face
// in the order -y, +y, -x, +x, top, bottom.
inline void face_vertices(int face, int x, int h, int y, int ex, int eh, int ey, int16_t out[12]) {
    // The box grows from its low corner: h is the height of its underside and H that of its upper
    // side. The vertex order within each row matters, because meshes are compared byte for byte.
    int X = x + ex, H = h + eh, Y = y + ey;
    int v[6][12] = {
        {x, h, y, x, H, y, X, H, y, X, h, y},
        {x, h, Y, X, h, Y, X, H, Y, x, H, Y},
        {x, h, y, x, h, Y, x, H, Y, x, H, y},
        {X, h, y, X, H, y, X, H, Y, X, h, Y},
        {x, H, y, x, H, Y, X, H, Y, X, H, y},
        {x, h, y, X, h, y, X, h, Y, x, h, Y},
    };
    for (int i = 0; i < 12; i++)
        out[i] = static_cast<int16_t>(v[face][i]);
}

// All these factors, and the occlusion steps of 0.25, are exact binary fractions. Their products
// with 8-bit channels are therefore exact, and the truncation to int does not depend on rounding.
constexpr double FACTOR[6] = {0.875, 0.625, 0.75, 0.75, 1.0, 0.5};
// The top face looks at z - 1 and the bottom face at z + 1, because map z counts downwards.
constexpr int NEIGHBOUR[6][3] = {{0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}, {0, 0, -1}, {0, 0, 1}};

// Occlusion factor of vertex k of `face` of voxel (x, y, z), from the voxels
// of the layer outside the face that touch the vertex.
inline double occlusion(const chunk_copy& c, int face, int k, int x, int y, int z) {
    int16_t v[12];
    int h = 63 - z;
    face_vertices(face, x, h, y, 1, 1, 1, v);
    // The vertex position relative to the voxel's centre picks the direction
    // along each axis of the layer; map z runs opposite to height.
    int dir[3] = {v[3 * k] > x ? 1 : -1, v[3 * k + 2] > y ? 1 : -1, v[3 * k + 1] > h ? -1 : 1};
    int n[3] = {x + NEIGHBOUR[face][0], y + NEIGHBOUR[face][1], z + NEIGHBOUR[face][2]};
    // Each face has exactly two axes with a zero step, and these span the layer in front of it. p1
    // and p2 step along one of them each, pc along both.
    int axes[2], a = 0;
    for (int i = 0; i < 3; i++)
        if (NEIGHBOUR[face][i] == 0)
            axes[a++] = i;
    int p1[3] = {n[0], n[1], n[2]}, p2[3] = {n[0], n[1], n[2]}, pc[3] = {n[0], n[1], n[2]};
    p1[axes[0]] += dir[axes[0]];
    p2[axes[1]] += dir[axes[1]];
    pc[axes[0]] += dir[axes[0]];
    pc[axes[1]] += dir[axes[1]];
    // Two solid sides give the darkest value whatever the corner holds. Otherwise each solid voxel
    // takes off 0.25: one side and the corner give 0.5, the corner alone gives 0.75.
    int s1 = solid(c, p1[0], p1[1], p1[2]), s2 = solid(c, p2[0], p2[1], p2[2]), cn = solid(c, pc[0], pc[1], pc[2]);
    if (s1 && s2)
        return 0.25;
    return 1.0 - 0.25 * (s1 + s2 + cn);
}

// Quads come out in the order of the block list and, within a block, in face order, so this order
// is part of the expected mesh. The return value is one above the highest block's height, and 1
// for an empty list.
inline int mesh_simple(const chunk_copy& c, bool ao, tesselator& mesh) {
    int top = 0;
    for (int i = 0; i < c.count; i++) {
        const block_entry& e = c.blocks[i];
        int x = static_cast<int>(map_key_x(e.key)), y = static_cast<int>(map_key_y(e.key)),
            z = static_cast<int>(map_key_z(e.key));
        if (z > 63)
            continue;
        int h = 63 - z;
        top = std::max(top, h);
        // Shade is cast by solid voxels on the diagonal that rises towards smaller y, with nearer
        // ones counting more. The steps are 18, 16 and so on down to 2, so nine hits leave 127 -
        // 90 = 37, and a channel of 255 becomes 255 * 37 / 127 = 74. Stopping at k = z keeps the
        // walk inside the map.
        int s = 127;
        if (z >= 1)
            for (int k = 1; k <= std::min(9, z); k++)
                if (solid(c, x, y - k, z - k))
                    s -= 20 - 2 * k;
        int rgb[3] = {static_cast<int>((e.color >> 16) & 255), static_cast<int>((e.color >> 8) & 255),
                      static_cast<int>(e.color & 255)};
        for (int& ch : rgb)
            ch = ch * s / 127;
        for (int f = 0; f < 6; f++) {
            bool show;
            if (f == 4)
                show = z == 0 || !solid(c, x, y, z - 1);
            else if (f == 5)
                show = z != 63 && !solid(c, x, y, z + 1);
            else
                show = !solid(c, x + NEIGHBOUR[f][0], y + NEIGHBOUR[f][1], z);
            if (!show)
                continue;
            uint32_t colors[4];
            for (int k = 0; k < 4; k++) {
                // Face shade and occlusion are multiplied before the single truncation: 200 *
                // 0.875 * 0.75 = 131.25 becomes 131. Truncating in between could change the
                // result.
                double m = FACTOR[f] * (ao ? occlusion(c, f, k, x, y, z) : 1.0);
                colors[k] = rgba(static_cast<int>(rgb[0] * m), static_cast<int>(rgb[1] * m), static_cast<int>(rgb[2] * m));
            }
            int16_t v[12];
            face_vertices(f, x, h, y, 1, 1, 1, v);
            tesselator_push_quad_i16_colors(mesh, v, colors);
        }
    }
    return top + 1;
}

// The greedy mesher, voxel by voxel with boolean masks.
inline int mesh_greedy(const chunk_copy& c, int x0, int y0, tesselator& mesh) {
    // These are the same visibility rules as in mesh_simple, so both meshers draw the same
    // surface.
    auto exposed = [&](int f, int x, int y, int z) {
        if (f == 4)
            return z == 0 || !solid(c, x, y, z - 1);
        if (f == 5)
            return z != 63 && !solid(c, x, y, z + 1);
        return !solid(c, x + NEIGHBOUR[f][0], y + NEIGHBOUR[f][1], z);
    };
    auto color = [&](int x, int y, int z) { return map_copy_get_color(&c, x, y, z); };
    auto emit = [&](int f, uint32_t col, int x, int h, int y, int ex, int eh, int ey) {
        // The colour comes straight from the map with only the face factor applied. It has no
        // diagonal shade and no occlusion, so one value serves all four vertices.
        uint32_t s = rgba(static_cast<int>(((col >> 16) & 255) * FACTOR[f]), static_cast<int>(((col >> 8) & 255) * FACTOR[f]),
                          static_cast<int>((col & 255) * FACTOR[f]));
        uint32_t colors[4] = {s, s, s, s};
        int16_t v[12];
        face_vertices(f, x, h, y, ex, eh, ey, v);
        tesselator_push_quad_i16_colors(mesh, v, colors);
    };
    int top = 0;
    // Passes 1 and 2: side faces; slice axis y (faces 0, 1) or x (faces 2, 3).
    for (int pass = 0; pass < 2; pass++) {
        for (int s = 0; s < 16; s++) {
            // The marks start afresh for each slice and are kept apart per side, since a voxel may
            // show both of its opposite faces.
            bool covered[2][16][64] = {};
            for (int r = 0; r < 16; r++) {
                // The scan starts at the lowest layer, so the voxel that opens a rectangle lies on
                // its bottom edge and 63 - z is the height to emit.
                for (int z = 63; z >= 0; z--) {
                    int x = pass == 0 ? x0 + r : x0 + s, y = pass == 0 ? y0 + s : y0 + r;
                    if (!solid(c, x, y, z))
                        continue;
                    // The top is raised before the visibility test, so buried voxels count as
                    // well. This pass visits every voxel of the chunk, so the later passes need
                    // not track it.
                    top = std::max(top, 63 - z);
                    uint32_t col = color(x, y, z);
                    for (int side = 0; side < 2; side++) {
                        int f = pass * 2 + side;
                        auto ok = [&](int rr, int zz) {
                            int xx = pass == 0 ? x0 + rr : x0 + s, yy = pass == 0 ? y0 + s : y0 + rr;
                            return solid(c, xx, yy, zz) && color(xx, yy, zz) == col && !covered[side][rr][zz] &&
                                   exposed(f, xx, yy, zz);
                        };
                        if (!exposed(f, x, y, z) || covered[side][r][z])
                            continue;
                        // A rectangle grows upwards first and then sideways, and only by whole
                        // columns. Swapping the two would split the same surface into different
                        // quads.
                        int zt = z;
                        while (zt - 1 >= 0 && ok(r, zt - 1))
                            zt--;
                        int re = r;
                        for (;;) {
                            if (re + 1 > 15)
                                break;
                            bool all = true;
                            for (int zz = zt; zz <= z; zz++)
                                all = all && ok(re + 1, zz);
                            if (!all)
                                break;
                            re++;
                        }
                        for (int rr = r; rr <= re; rr++)
                            for (int zz = zt; zz <= z; zz++)
                                covered[side][rr][zz] = true;
                        // Both ends are inclusive, hence the + 1. With r = 2, re = 5, z = 60 and
                        // zt = 58 the quad is 4 wide and 3 high and starts at height 3.
                        if (pass == 0)
                            emit(f, col, x, 63 - z, y, re - r + 1, z - zt + 1, 1);
                        else
                            emit(f, col, x, 63 - z, y, 1, z - zt + 1, re - r + 1);
                    }
                }
            }
        }
    }
    // Pass 3: top and bottom faces per height.
    for (int z = 63; z >= 0; z--) {
        bool covered[2][16][16] = {};
        for (int lx = 0; lx < 16; lx++) {
            for (int ly = 0; ly < 16; ly++) {
                int x = x0 + lx, y = y0 + ly;
                if (!solid(c, x, y, z))
                    continue;
                uint32_t col = color(x, y, z);
                for (int side = 0; side < 2; side++) {
                    int f = 4 + side;
                    auto ok = [&](int ax, int ay) {
                        return solid(c, x0 + ax, y0 + ay, z) && color(x0 + ax, y0 + ay, z) == col && !covered[side][ax][ay] &&
                               exposed(f, x0 + ax, y0 + ay, z);
                    };
                    if (!exposed(f, x, y, z) || covered[side][lx][ly])
                        continue;
                    // Here the run grows along x first, then by whole rows along y. Neither goes
                    // past 15, so quads stay inside the chunk.
                    int xe = lx;
                    while (xe + 1 <= 15 && ok(xe + 1, ly))
                        xe++;
                    int ye = ly;
                    for (;;) {
                        if (ye + 1 > 15)
                            break;
                        bool all = true;
                        for (int ax = lx; ax <= xe; ax++)
                            all = all && ok(ax, ye + 1);
                        if (!all)
                            break;
                        ye++;
                    }
                    for (int ax = lx; ax <= xe; ax++)
                        for (int ay = ly; ay <= ye; ay++)
                            covered[side][ax][ay] = true;
                    emit(f, col, x, 63 - z, y, xe - lx + 1, 1, ye - ly + 1);
                }
            }
        }
    }
    return top + 1;
}

// The solid boxes of the chunk whose first column is (x0, y0), voxel by
// voxel from the merging rules: per section (layer-major from the bottom),
// first each run of heights solid in all of its columns as one box over the
// whole section, then, columns by y then x, each column's remaining runs
// (lowest first) grown along x, then along y, over the columns that have
// exactly that run left. chunk_solids must give the same boxes in the same order.
inline std::vector<chunk_solid> solids(const voxel_map& map, int x0, int y0) {
    std::vector<chunk_solid> out;
    for (int layer = 0; layer < 8; layer++)
        for (int qy = 0; qy < 2; qy++)
            for (int qx = 0; qx < 2; qx++) {
                bool left[8][8][8];  // [y][x][k]: height layer * 8 + k
                bool all[8];
                for (int k = 0; k < 8; k++) {
                    all[k] = true;
                    for (int y = 0; y < 8; y++)
                        for (int x = 0; x < 8; x++) {
                            left[y][x][k] = map_is_solid(&map, x0 + qx * 8 + x, y0 + qy * 8 + y, 63 - (layer * 8 + k));
                            all[k] = all[k] && left[y][x][k];
                        }
                }
                auto put = [&](int x, int y, int x1, int y1, int k0, int k1) {
                    chunk_solid b;
                    b.box.lo[0] = static_cast<uint8_t>(qx * 8 + x);
                    b.box.lo[1] = static_cast<uint8_t>(layer * 8 + k0);
                    b.box.lo[2] = static_cast<uint8_t>(qy * 8 + y);
                    b.box.hi[0] = static_cast<uint8_t>(qx * 8 + x1);
                    b.box.hi[1] = static_cast<uint8_t>(layer * 8 + k1);
                    b.box.hi[2] = static_cast<uint8_t>(qy * 8 + y1);
                    b.section = static_cast<uint8_t>((layer * 2 + qy) * 2 + qx);
                    out.push_back(b);
                };
                for (int k0 = 0; k0 < 8; k0++) {
                    if (!all[k0])
                        continue;
                    int k1 = k0;
                    while (k1 < 8 && all[k1])
                        k1++;
                    put(0, 0, 8, 8, k0, k1);
                    k0 = k1;
                }
                for (int y = 0; y < 8; y++)
                    for (int x = 0; x < 8; x++)
                        for (int k = 0; k < 8; k++)
                            left[y][x][k] = left[y][x][k] && !all[k];
                for (int y = 0; y < 8; y++)
                    for (int x = 0; x < 8; x++)
                        for (int k0 = 0; k0 < 8; k0++) {
                            if (!left[y][x][k0])
                                continue;
                            int k1 = k0;
                            while (k1 < 8 && left[y][x][k1])
                                k1++;
                            auto same = [&](int cx, int cy) {
                                for (int k = k0; k < k1; k++)
                                    if (!left[cy][cx][k])
                                        return false;
                                return !(k0 > 0 && left[cy][cx][k0 - 1]) && !(k1 < 8 && left[cy][cx][k1]);
                            };
                            int x1 = x + 1;
                            while (x1 < 8 && same(x1, y))
                                x1++;
                            int y1 = y + 1;
                            for (;;) {
                                bool ok = y1 < 8;
                                for (int i = x; i < x1 && ok; i++)
                                    ok = same(i, y1);
                                if (!ok)
                                    break;
                                y1++;
                            }
                            for (int j = y; j < y1; j++)
                                for (int i = x; i < x1; i++)
                                    for (int k = k0; k < k1; k++)
                                        left[j][i][k] = false;
                            put(x, y, x1, y1, k0, k1);
                        }
            }
    return out;
}

}  // namespace reference
