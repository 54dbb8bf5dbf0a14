// The server's own copy of the world: a map store record, its edit revision,
// and the zlib-compressed VXL bytes that joining clients download (rebuilt
// lazily after edits, so a burst of edits costs one compression).
//
// Threads: the server loop only. The server's store is its own record, not the
// client's map_store, so map_lock is not involved.
#pragma once

#include "world/map.h"

#include <cstdint>
#include <string>
#include <vector>

struct WorldSnapshot {
    map_download download;             // the zlib stream of the VXL bytes and their CRC-32
    uint32_t revision = 0;             // the world revision it was made from
    bool valid = false;
};

struct ServerWorld {
    voxel_map map;
    uint32_t revision = 1;             // bumps on every change
    WorldSnapshot snapshot;
};

inline constexpr int WORLD_COMPRESSION_LEVEL = 6;

bool world_load_bytes(ServerWorld& w, const uint8_t* bytes, size_t length, std::string& error);
bool world_load_file(ServerWorld& w, const std::string& path, std::string& error);
bool world_generate(ServerWorld& w, uint32_t seed, std::string& error);
bool world_solid(const ServerWorld& w, int x, int y, int z);          // wire coordinates, no wrap
uint32_t world_color(const ServerWorld& w, int x, int y, int z);      // 0xRRGGBB or 0 for air
void world_set(ServerWorld& w, int x, int y, int z, uint32_t rgb);    // 0xRRGGBB
void world_air(ServerWorld& w, int x, int y, int z);
uint32_t world_revision(const ServerWorld& w);
const WorldSnapshot& world_snapshot(ServerWorld& w);                  // current compressed map
