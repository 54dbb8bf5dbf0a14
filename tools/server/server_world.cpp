// The server's world copy. See server_world.h.
#include "server_world.h"

#include "core/file.h"
#include "core/log.h"
#include "mapgen.h"

// The old map is freed before the new bytes are tried, so a failure loses it; the revision rises
// only on success.
bool world_load_bytes(ServerWorld& w, const uint8_t* bytes, size_t length, std::string& error) {
    map_free(&w.map);
    if (!map_create(&w.map, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, bytes, length)) {
        error = "map data is truncated or not a 512 x 512 x 64 VXL map";
        return false;
    }
    w.revision++;
    return true;
}

// A file that cannot be read leaves the current map in place; once its bytes reach
// world_load_bytes, the old map is gone either way.
bool world_load_file(ServerWorld& w, const std::string& path, std::string& error) {
    std::vector<uint8_t> bytes;
    const file_read_result read = file_read(path.c_str(), MAP_VXL_MAX, bytes);
    if (read == file_read_result::CANNOT_OPEN) {
        error = "cannot open map file " + path;
        return false;
    }
    if (read == file_read_result::TOO_LARGE) {
        error = path + ": larger than any 512 x 512 x 64 VXL map";
        return false;
    }
    if (read != file_read_result::OK || bytes.empty()) {
        error = "cannot read map file " + path;
        return false;
    }
    if (!world_load_bytes(w, bytes.data(), bytes.size(), error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

// Coordinates outside the map count as air, on every side and also below the bottom.
bool world_solid(const ServerWorld& w, int x, int y, int z) {
    if (x < 0 || y < 0 || z < 0 || x >= MAP_WIDTH || y >= MAP_HEIGHT || z >= MAP_DEPTH)
        return false;
    return map_is_solid(&w.map, x, y, z);
}

uint32_t world_color(const ServerWorld& w, int x, int y, int z) {
    if (!world_solid(w, x, y, z))
        return 0;
    // The mask drops the top byte, so 0x7F112233 becomes 0x112233. A solid black block gives 0
    // just as air does; world_solid tells them apart.
    return map_get_color(&w.map, x, y, z) & 0xFFFFFFu;
}

// The revision rises even when the block already had this colour.
void world_set(ServerWorld& w, int x, int y, int z, uint32_t rgb) {
    map_set(&w.map, x, y, z, rgb & 0xFFFFFFu);
    w.revision++;
}

void world_air(ServerWorld& w, int x, int y, int z) {
    // Clearing air changes nothing, so it returns before the revision rises and spares a new
    // compression.
    if (!world_solid(w, x, y, z))
        return;
    map_set_air(&w.map, x, y, z);
    w.revision++;
}

uint32_t world_revision(const ServerWorld& w) {
    return w.revision;
}

const WorldSnapshot& world_snapshot(ServerWorld& w) {
    WorldSnapshot& s = w.snapshot;
    // Ten edits followed by two calls encode the map once. The returned reference points into w,
    // and a later rebuild overwrites its contents.
    if (s.valid && s.revision == w.revision)
        return s;
    std::vector<uint8_t> vxl;
    map_encode(&w.map, &vxl);
    if (!map_compress(vxl, WORLD_COMPRESSION_LEVEL, s.download))
        LOG_FATAL_ALLOC("world_snapshot");
    s.revision = w.revision;
    s.valid = true;
    return s;
}

bool world_generate(ServerWorld& w, uint32_t seed, std::string& error) {
    map_free(&w.map);
    if (!mapgen_generate(&w.map, seed)) {
        error = "map generation failed for seed " + std::to_string(seed);
        return false;
    }
    w.revision++;
    return true;
}
