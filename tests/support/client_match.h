// The match as tests (and benchmarks and fuzzers) hand it to the client's
// modules, the way app/main hands over its own: one record for the whole test
// program, handed over before any test runs.
#pragma once

#include "app/main.h"
#include "sim/gamestate.h"

inline gamestate_match match;
inline const bool match_handed_over = (main_attach_match(match), true);
