// Map generator: builds a 512 x 512 x 64 world deterministically from a seed:
// rolling terrain, hills, terraced cliffs, overhanging ledges, caves, buildings,
// bridges, trees and a water layer at the bottom. The terrain tiles seamlessly
// (the world wraps around), every exposed voxel is coloured, buried ones are
// not, and the whole bottom layer carries colours, so every span shape of the
// VXL format occurs in the output.
//
// Threads: any; each call works on its own buffers. The same seed gives the
// same map on every machine (own hash, no library distributions).
#pragma once

#include <cstdint>
#include <vector>

#include "world/map.h"

inline constexpr int MAPGEN_TREES = 700;       // attempted tree sites
inline constexpr int MAPGEN_BUILDINGS = 10;    // buildings placed (flat enough sites)
inline constexpr int MAPGEN_BRIDGES = 6;       // bridges placed (valleys wide enough)
inline constexpr int MAPGEN_LEDGES = 18;       // overhanging rock ledges
inline constexpr int MAPGEN_SEA_LEVEL = 4;     // columns lower than this are water only

bool mapgen_generate(voxel_map* map, uint32_t seed);                  // replaces *map (512 x 512 x 64)
// A small arena instead: flat ground in two-tone tiles with two mounds, a
// wall and pillars in the middle, plain colours. Its VXL compresses to a few
// kilobytes, which keeps recorded games (the demo fixtures) small.
inline constexpr int MAPGEN_ARENA_GROUND = 20;  // height of the ground above the bottom layer
bool mapgen_arena(voxel_map* map, uint32_t seed);
bool mapgen_generate_vxl(uint32_t seed, std::vector<uint8_t>* out);   // the same map as VXL bytes
