// Drawing what block edits leave in the world: the groups falling through the
// air (one float mesh per group, built on its first draw and dropped once the
// group is gone) and the dark overlay on the blocks the local player damaged.
// The state itself (groups, damage table) is world/world's.
//
// Threads: main thread only, with the GL context current (the mesh builders
// touch no GL and no global state).
// Tunables: none; the group's translucency is FALLING_ALPHA of world/world.
#pragma once

#include "view/tesselator.h"
#include "world/world.h"

#include <vector>

// The faces of a group that no voxel of its own covers, relative to its pivot,
// shaded per face and FALLING_ALPHA translucent (float quads; `out` is created
// anew).
void edit_draw_falling_mesh(const falling_block& fb, tesselator& out);
// One black cube of int16 quads per cell, as translucent as its damage.
void edit_draw_damage_mesh(const std::vector<damaged_cell>& cells, tesselator& out);

void edit_draw_falling();          // GL: depth-only pass, then colour pass, per group
void edit_draw_damage(float now);  // GL: the overlay pass of the world pass
void edit_draw_free();             // every GL object and buffer of this module
