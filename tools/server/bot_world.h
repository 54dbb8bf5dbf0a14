// The shared simulation on the local server's world: the world record a bot
// step hands to the client's own mover and ray code (sim/), so that bots move,
// see and shoot by exactly the rules every client simulates for them, and the
// conversions between the wire's axes and the simulation's.
//
// The server's world is its own: the step hands the simulation the server's
// map store (no lock: only the server loop touches it) and a table of player
// records built from the server's slots, with no slot as the local player.
//
// Threads: the server loop only.
// Positions here are render space (x, height, y), as in the client.
#pragma once

#include "server_world.h"
#include "sim/sim_world.h"
#include "world/player.h"

#include <glm/vec3.hpp>

#include <span>

// The server's map and `players` as the simulation sees them.
sim_world bot_world(const ServerWorld& w, std::span<Player> players);

// Conversions between wire (x, y, z down) and render (x, height, y) space.
glm::vec3 bot_render_point(const float wire[3]);
void bot_wire_point(glm::vec3 render, float wire[3]);
glm::vec3 bot_render_dir(const float wire[3]);
void bot_wire_dir(glm::vec3 render, float wire[3]);
