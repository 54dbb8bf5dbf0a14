// The shape every full-size store must keep, whatever bytes it was read from:
// 512 x 512 x 64 with buffers of that size, and colour lists sorted, inside
// their chunks and on solid voxels. Used by the fuzzers that load maps
// (fuzz_map_transfer, fuzz_map_file); cheap next to reading the map.
#pragma once

#include "world/map.h"

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void fuzz_map_fail(const char* what) {
    std::fprintf(stderr, "map store: %s\n", what);
    std::abort();
}

inline void fuzz_check_map_store(const voxel_map& m) {
    if (m.width != MAP_WIDTH || m.height != MAP_HEIGHT || m.depth != MAP_DEPTH)
        fuzz_map_fail("store of the wrong size");
    if (m.geometry.size() != size_t{MAP_WIDTH} * MAP_HEIGHT * MAP_DEPTH / 32 ||
        m.chunks.size() != size_t{MAP_WIDTH / MAP_CHUNK_SIZE} * (MAP_HEIGHT / MAP_CHUNK_SIZE))
        fuzz_map_fail("store buffers of the wrong size");
    for (size_t i = 0; i < m.chunks.size(); i++) {
        const map_chunk& c = m.chunks[i];
        if (c.count < 0 || static_cast<size_t>(c.count) > c.blocks.size())
            fuzz_map_fail("colour list count outside its buffer");
        for (int32_t k = 0; k < c.count; k++) {
            const uint32_t key = c.blocks[static_cast<size_t>(k)].key;
            const int x = static_cast<int>(map_key_x(key)), y = static_cast<int>(map_key_y(key)),
                      z = static_cast<int>(map_key_z(key));
            if (k > 0 && key <= c.blocks[static_cast<size_t>(k - 1)].key)
                fuzz_map_fail("colour list out of order");
            if (x >= MAP_WIDTH || y >= MAP_HEIGHT || z >= MAP_DEPTH || map_chunk_index(&m, x, y) != i)
                fuzz_map_fail("colour entry outside its chunk");
            if (!map_is_solid(&m, x, y, z))
                fuzz_map_fail("colour entry on an air voxel");
        }
    }
}
