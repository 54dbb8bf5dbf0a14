// The invariants of the client's state that no server traffic may break,
// checked by the fuzzers that feed server packets (fuzz_handlers,
// fuzz_dispatch): finite coordinates within the band the handlers clamp to,
// terminated texts, counts within their slots, ids and modes in range. A
// broken one is named on stderr before the abort, so the crash report says
// which.
#pragma once

#include "view/camera.h"
#include "client_players.h"
#include "client_camera.h"
#include "client_match.h"
#include "sim/gamestate.h"
#include "protocol/packets.h"
#include "world/player.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#define FUZZ_CHECK(cond)                                                            \
    do {                                                                            \
        if (!(cond)) {                                                              \
            std::fprintf(stderr, "invariant broken: %s (line %d)\n", #cond, __LINE__); \
            std::abort();                                                           \
        }                                                                           \
    } while (0)

// A coordinate that went through the handlers: finite and inside the band
// (render heights are 63 - z, so they may sit 63 beyond it).
inline bool fuzz_sane(float v) {
    return std::isfinite(v) && std::fabs(v) <= GAMESTATE_COORD_LIMIT + 64.0f;
}

inline bool fuzz_sane3(const float* v) {
    return fuzz_sane(v[0]) && fuzz_sane(v[1]) && fuzz_sane(v[2]);
}

inline void fuzz_check_client_state() {
    for (const Player& p : game.players) {
        FUZZ_CHECK(fuzz_sane3(p.pos) && fuzz_sane3(p.orientation) && fuzz_sane3(p.orientation_smooth));
        FUZZ_CHECK(p.name[PLAYER_NAME_MAX] == '\0');
    }
    FUZZ_CHECK(fuzz_sane(camera.position.x) && fuzz_sane(camera.position.y) && fuzz_sane(camera.position.z));
    FUZZ_CHECK(std::isfinite(camera.death_velocity.x) && std::isfinite(camera.death_velocity.y) &&
               std::isfinite(camera.death_velocity.z));
    FUZZ_CHECK(match.state.tc.count <= PACKET_TERRITORY_MAX);
    for (const PacketTerritory& t : match.state.tc.territories)
        FUZZ_CHECK(fuzz_sane(t.x) && fuzz_sane(t.y) && fuzz_sane(t.z));
    for (const PacketIntelState& i : match.state.ctf.intel)
        FUZZ_CHECK(fuzz_sane(i.x) && fuzz_sane(i.y) && fuzz_sane(i.z));
    FUZZ_CHECK(match.state.progress.progress >= 0.0f && match.state.progress.progress <= 1.0f);
    FUZZ_CHECK(fuzz_sane(game.local.damage_source[0]) && fuzz_sane(game.local.damage_source[1]));
    for (const gamestate_lines* list : {&match.chat, &match.killfeed})
        for (const char* row : list->text)
            FUZZ_CHECK(std::memchr(row, '\0', GAMESTATE_LINE_SIZE) != nullptr);
    for (const gamestate_team& t : match.teams)
        FUZZ_CHECK(std::memchr(t.name, '\0', sizeof t.name) != nullptr);
    // Ids and modes the rest of the client indexes with.
    FUZZ_CHECK(camera.follow_player >= 0 && camera.follow_player < PLAYERS_MAX);
    FUZZ_CHECK(camera.mode >= CAMERA_OVERVIEW && camera.mode <= CAMERA_DEATH);
    FUZZ_CHECK(match.state.selection >= GAMESTATE_SELECT_NONE && match.state.selection <= GAMESTATE_SELECT_WEAPON);
}
