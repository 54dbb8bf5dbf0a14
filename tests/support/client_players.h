// The client's players as tests (and benchmarks and fuzzers) hand them to the
// client's modules, the way app/main hands over its own: one table for the
// whole test program, handed over before any test runs.
#pragma once

#include "app/main.h"
#include "world/player.h"

inline player_table game;
inline const bool game_handed_over = (main_attach_players(game), true);
