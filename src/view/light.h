// The light voxel models are drawn in: light 0's level, and the sun's level at
// a map cell (shaded by the solid blocks over the cells towards the sun, as the
// chunk meshes shade their faces), so that a player, a grenade or a game-mode
// object darkens under an overhang as the ground beside it does.
//
// Threads: light_sun_level is pure (the caller holds map_lock shared); the rest
// is GL and main thread only.
// Tunables: LIGHT_SUN_OUTSIDE.
#pragma once

struct voxel_map;

inline constexpr float LIGHT_SUN_OUTSIDE = 0.5f;  // light level outside the map

// Sun-shadow light level for a model at (x, height, y); caller holds map_lock shared.
float light_sun_level(const voxel_map* map, int x, int height, int y);
void light_set(float level);               // light 0's ambient and diffuse at `level`
void light_sun_at(int x, int height, int y);  // light_set of the sun's level there (map_lock shared)
