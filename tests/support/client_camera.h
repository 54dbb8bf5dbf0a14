// The camera as tests (and benchmarks and fuzzers) hand it to the client's
// modules, the way app/main hands over its own: one record for the whole test
// program, handed over before any test runs.
#pragma once

#include "app/main.h"
#include "view/camera.h"

inline camera_state camera;
inline const bool camera_handed_over = (main_attach_camera(camera), true);
