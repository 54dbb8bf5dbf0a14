// KV6 bytes from a file into the model reader, then both kinds of geometry.
// A file the reader accepts must give voxels inside the model in search order,
// and every quad and point built from them must lie inside the model's box.
#include "core/log.h"
#include "view/model.h"

#include <cstdlib>

namespace {

tesselator g_quads, g_team;
kv6_points g_points, g_points_team;

void inside_or_abort(const model& m, const tesselator& t) {
    for (uint32_t i = 0; i < t.quad_count * 12; i += 3) {
        const int16_t* v = &t.vertices[i];
        if (v[0] < 0 || v[0] > m.size_x || v[1] < 0 || v[1] > m.size_z || v[2] < 0 || v[2] > m.size_y)
            abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log_set_level(LOG_LEVEL_FATAL);  // every rejected input logs a line
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    model m;
    const bool ok = kv6_parse(m, std::span<const uint8_t>(data, size), 0.05f);
    if (!ok) {
        if (m.voxel_count != 0 || !m.voxels.empty() || m.size_x || m.size_y || m.size_z)
            abort();
        return 0;
    }
    if (m.voxels.size() != m.voxel_count)
        abort();
    for (size_t i = 0; i < m.voxels.size(); i++) {
        const kv6_voxel& v = m.voxels[i];
        if (v.x >= m.size_x || v.y >= m.size_y || v.height >= m.size_z)
            abort();
        if (kv6_find(m, v.x, v.y, v.height) < 0)
            abort();
    }
    for (bool greedy : {false, true}) {
        kv6_build_mesh(m, greedy, g_quads, g_team);
        if (g_quads.quad_count + g_team.quad_count > 6 * m.voxel_count)
            abort();
        inside_or_abort(m, g_quads);
        inside_or_abort(m, g_team);
    }
    m.colorize = static_cast<uint8_t>(size & 1);
    kv6_build_points(m, g_points, g_points_team);
    if (static_cast<uint32_t>(g_points.count() + g_points_team.count()) != m.voxel_count)
        abort();
    return 0;
}
