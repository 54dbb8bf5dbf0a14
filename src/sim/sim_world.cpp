// The world the simulation is handed. See sim_world.h.
#include "sim/sim_world.h"

#include <algorithm>
#include <cmath>

namespace {

// A box coordinate brought near the map before it is converted to int (NaN
// goes to the low end); the loop bounds are clamped again afterwards.
float clamp_coord(float v, int limit) {
    if (!(v > -2.0f))
        return -2.0f;
    return std::min(v, static_cast<float>(limit) + 2.0f);
}

}  // namespace

bool sim_box_solid(sim_map m, const float min[3], const float max[3]) {
    const int limit[3] = {MAP_WIDTH, MAP_DEPTH, MAP_HEIGHT};  // scene x, height, z
    int lo[3], hi[3];
    for (int a = 0; a < 3; a++) {
        // Clamped as floats first, so that no coordinate overflows the conversion.
        float l = std::floor(clamp_coord(min[a], limit[a])) - 1;
        float h = std::ceil(clamp_coord(max[a], limit[a])) + 1;
        lo[a] = std::clamp(static_cast<int>(l), 0, limit[a]);
        hi[a] = std::clamp(static_cast<int>(h), 0, limit[a]);
    }
    for (int x = lo[0]; x < hi[0]; x++)
        for (int z = lo[2]; z < hi[2]; z++)
            for (int h = lo[1]; h < hi[1]; h++) {
                if (!(x + 1 >= min[0] && x <= max[0] && h + 1 >= min[1] && h <= max[1] && z + 1 >= min[2] &&
                      z <= max[2]))
                    continue;
                if (sim_solid(m, x, z, MAP_DEPTH - 1 - h))
                    return true;
            }
    return false;
}
