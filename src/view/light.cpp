// The light models are drawn in. See light.h.
#include "view/light.h"

#include "view/chunk.h"
#include "world/map.h"

#include <GL/glew.h>

#include <mutex>
#include <shared_mutex>

float light_sun_level(const voxel_map* map, int x, int height, int y) {
    if (x < 0 || height < 0 || y < 0 || height >= MAP_DEPTH)
        return LIGHT_SUN_OUTSIDE;
    // Clear sky gives 127, which scales to 0.5. A solid block at k = 1 takes off 18 and one at k =
    // 2 takes off 16, so both together leave 93 / 127 x 0.5, about 0.37.
    int s = 127;
    for (int k = 1; k <= CHUNK_SHADOW_REACH; k++) {
        const int h = height + k;
        if (h >= MAP_DEPTH)
            break;  // above the top everything is air
        if (map_is_solid(map, x, y - k, MAP_DEPTH - 1 - h))
            s -= 20 - 2 * k;
    }
    return static_cast<float>(s) / 127.0f * 0.5f;
}

void light_set(float level) {
    const float light[4] = {level, level, level, 1.0f};
    glLightfv(GL_LIGHT0, GL_AMBIENT, light);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, light);
}

void light_sun_at(int x, int height, int y) {
    float level;
    {
        // The lock covers only the map read and is released before any GL call.
        std::shared_lock<std::shared_mutex> read(map_lock);
        level = light_sun_level(&map_store, x, height, y);
    }
    light_set(level);
}
