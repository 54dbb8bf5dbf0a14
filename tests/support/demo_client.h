// The client as the demo screen plays a demo, for tests and benchmarks that
// draw its frames without the program's own start-up: set up after a GL
// context is current and the textures and fonts are loaded. The helper
// threads are left out (inline_workers does their work on the calling
// thread), there is no sound, the key bindings are the defaults, and every
// clock of the game follows the demo's position.
#pragma once

#include "app/main.h"
#include "client_camera.h"
#include "client_match.h"
#include "client_players.h"
#include "core/config.h"
#include "screens/ingame_view.h"
#include "view/chunk.h"
#include "view/effects.h"
#include "view/model.h"
#include "view/render.h"
#include "view/sound.h"
#include "view/tesselator.h"
#include "world/world.h"

#include <GL/glew.h>

#include <string>

inline float demo_client_clock() { return static_cast<float>(main_demo_playback().position); }

inline void demo_client_start(int width, int height) {
    render_gl_defaults();
    glViewport(0, 0, width, height);
    settings.xres = width;
    settings.yres = height;
    draw_list_detect_version();
    world_set_cell_listener(chunk_mark_dirty);  // as the client: edits are remeshed
    world_init(false);      // no floating worker: inline_workers searches
    chunk_init_workers(1);  // the grid and its queues...
    chunk_shutdown();       // ...without a worker: inline_workers meshes
    kv6_init_from((std::string(TESSAROCK_ASSET_DIR) + "/").c_str());
    particle_init();
    tracer_init();
    grenade_init();
    sound_set_on(false);
    config_reload_text("");  // the default bindings: the demo screen's key line names them
    main_wire_packets();
    main_wire_events();
    main_wire_screens();
    gamestate_use_clock(demo_client_clock);
    effects_use_clock(demo_client_clock);
    ingame_view_use_clock(demo_client_clock);
}

// The first player on a team who is alive: the one a test's camera follows.
inline int demo_client_first_player() {
    for (int id = 0; id < PLAYERS_MAX; id++) {
        const Player& p = game.players[id];
        if (p.connected && p.alive && p.team < 2)
            return id;
    }
    return 0;
}
