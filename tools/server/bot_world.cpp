// The shared simulation on the server's world. See bot_world.h.
#include "bot_world.h"

// Wraps the server's map and a caller's player table as a simulation world, and converts between
// the two sets of axes by swapping components and flipping height.
sim_world bot_world(const ServerWorld& w, std::span<Player> players) {
    return {{&w.map, nullptr}, players, -1, false};
}

glm::vec3 bot_render_point(const float wire[3]) { return {wire[0], 63.0f - wire[2], wire[1]}; }

void bot_wire_point(glm::vec3 render, float wire[3]) {
    wire[0] = render.x;
    wire[1] = render.z;
    // The flip undoes itself: wire z 60 is height 3.
    wire[2] = 63.0f - render.y;
}

glm::vec3 bot_render_dir(const float wire[3]) { return {wire[0], -wire[2], wire[1]}; }

void bot_wire_dir(glm::vec3 render, float wire[3]) {
    wire[0] = render.x;
    wire[1] = render.z;
    wire[2] = -render.y;
}
