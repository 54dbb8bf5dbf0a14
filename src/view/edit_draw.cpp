// What block edits leave to draw. See edit_draw.h.
#include "view/edit_draw.h"

#include "core/config.h"
#include "core/matrix.h"

#include <GL/glew.h>

#include <algorithm>

namespace {

// The GPU copy of one falling group, found again by the group's id each frame.
struct falling_mesh {
    uint32_t id = 0;
    uint32_t seen = 0;  // the draw that last found the group in the air
    draw_list mesh;
};

std::vector<falling_mesh> falling_meshes;
uint32_t falling_draws = 0;
tesselator falling_quads;  // build scratch, reused
tesselator overlay_mesh;
bool overlay_created = false;
std::vector<damaged_cell> damaged;  // this frame's live entries, reused

// Scales the three low bytes by factor and drops the fraction, so 0xFF at 0.5 gives 127. The top
// byte of the input is ignored and replaced by FALLING_ALPHA.
uint32_t shade(uint32_t color, float factor) {
    auto ch = [&](int shift) { return static_cast<uint32_t>(static_cast<float>(color >> shift & 0xFF) * factor); };
    return ch(0) | ch(8) << 8 | ch(16) << 16 | uint32_t{FALLING_ALPHA} << 24;
}

// Looks the group up by id and meshes it on first sight. The mesh is not rebuilt while the id
// stays listed, so later changes to the group's voxels would not show. The reference points into
// the vector: the next call may grow it and leave the reference dangling.
falling_mesh& mesh_of(const falling_block& fb) {
    for (falling_mesh& m : falling_meshes)
        if (m.id == fb.id)
            return m;
    falling_mesh& m = falling_meshes.emplace_back();
    m.id = fb.id;
    edit_draw_falling_mesh(fb, falling_quads);
    m.mesh.has_normals = 0;
    m.mesh.has_colors = 1;
    draw_list_create(m.mesh, draw_list_mode_buffers(draw_list_gl_major, settings.force_displaylist != 0));
    // Four vertices per quad. The null argument matches has_normals = 0, since the shading is
    // already baked into the vertex colours.
    draw_list_upload(m.mesh, static_cast<int32_t>(falling_quads.quad_count * 4), TESSELATOR_VERTEX_F32,
                     falling_quads.colors.data(), falling_quads.vertices_f32.data(), nullptr);
    return m;
}

}  // namespace

void edit_draw_falling_mesh(const falling_block& fb, tesselator& out) {
    struct face {
        int dx, dh, dy, number;
        float factor;
    };
    // Per face: the step to the neighbour it looks at, the face number for
    // tesselator_push_cube_face, and its brightness, from 0.5 underneath to 1.0 on top.
    static constexpr face faces[6] = {
        {0, -1, 0, 2, 0.5f}, {0, 1, 0, 3, 1.0f},  {0, 0, -1, 4, 0.7f},
        {0, 0, 1, 5, 0.6f},  {-1, 0, 0, 0, 0.9f}, {1, 0, 0, 1, 0.8f},
    };
    tesselator_create(out, false);
    out.vertex_type = TESSELATOR_VERTEX_F32;
    if (!fb.voxels)
        return;
    auto& voxels = *fb.voxels;
    // Serves as a plain walk here: the callback returns false for every voxel, so the group keeps
    // them all.
    ht_iterate_remove(voxels, [&](const uint32_t& key, uint32_t& color) {
        int x = world_key_x(key), h = world_key_height(key), y = world_key_y(key);
        for (const face& f : faces) {
            int nx = x + f.dx, nh = h + f.dh, ny = y + f.dy;
            // The bounds test has to come first, so that a neighbour outside the world is never
            // packed into a key. Such a neighbour counts as open and the face is drawn.
            if (world_inside(nx, nh, ny) && ht_lookup(voxels, world_key(nx, nh, ny)))
                continue;
            out.color = shade(color, f.factor);
            // Relative to the pivot, so that falling_block_transform alone places the group and
            // the mesh stays valid while it moves.
            tesselator_push_cube_face(out, f.number, x - fb.pivot[0], h - fb.pivot[1], y - fb.pivot[2], 1.0f);
        }
        return false;
    });
}

// Appends to whatever `out` already holds. The caller creates the tesselator and sets quad_count
// back to 0 between frames.
void edit_draw_damage_mesh(const std::vector<damaged_cell>& cells, tesselator& out) {
    for (const damaged_cell& c : cells) {
        // The colour bytes stay 0, so under alpha blending the cube can only darken the block
        // behind it.
        out.color = uint32_t{damaged_block_alpha(c.damage)} << 24;
        const int16_t x0 = static_cast<int16_t>(c.x), x1 = static_cast<int16_t>(c.x + 1);
        const int16_t h0 = static_cast<int16_t>(c.height), h1 = static_cast<int16_t>(c.height + 1);
        const int16_t y0 = static_cast<int16_t>(c.y), y1 = static_cast<int16_t>(c.y + 1);
        // The cube faces in the winding of tesselator_push_cube_face (0..5).
        const int16_t quads[6][12] = {
            {x0, h0, y0, x0, h0, y1, x0, h1, y1, x0, h1, y0}, {x1, h0, y0, x1, h1, y0, x1, h1, y1, x1, h0, y1},
            {x0, h0, y0, x1, h0, y0, x1, h0, y1, x0, h0, y1}, {x0, h1, y0, x0, h1, y1, x1, h1, y1, x1, h1, y0},
            {x0, h0, y0, x0, h1, y0, x1, h1, y0, x1, h0, y0}, {x0, h0, y1, x1, h0, y1, x1, h1, y1, x0, h1, y1},
        };
        for (const auto& q : quads)
            tesselator_push_quad_i16(out, q);
    }
}

void edit_draw_falling() {
    // A fresh number per call. Groups visited below are stamped with it, and a mesh left with an
    // older number belongs to a group that is gone.
    const uint32_t draw = ++falling_draws;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    falling_blocks_visit([draw](const falling_block& fb) {
        falling_mesh& m = mesh_of(fb);
        m.seen = draw;
        matrix_push(matrix_model);
        matrix_model = falling_block_transform(fb);
        matrix_upload();
        // Depth first, then colour: the translucent group then hides its own back faces.
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        draw_list_draw(m.mesh, TESSELATOR_VERTEX_F32);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        draw_list_draw(m.mesh, TESSELATOR_VERTEX_F32);
        matrix_pop(matrix_model);
    });
    glDisable(GL_BLEND);
    // The last pop changed matrix_model after the last upload. Without this, later drawing would
    // still use the last group's transform.
    matrix_upload();
    // Groups that came to rest or were cleared since the last draw.
    std::erase_if(falling_meshes, [draw](falling_mesh& m) {
        if (m.seen == draw)
            return false;
        draw_list_destroy(m.mesh);
        return true;
    });
}

void edit_draw_damage(float now) {
    if (!overlay_created) {
        tesselator_create(overlay_mesh, false);
        overlay_created = true;
    }
    // Merged faces interpolate depth from other corners than the block's own:
    // equal depths cannot be relied on, the offset can.
    bool greedy = settings.greedy_meshing != 0 || settings.textured_meshing != 0;
    if (greedy) {
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(0.0f, -100.0f);
    } else {
        // Here the overlay's corners are the block's own, so depths match exactly and GL_EQUAL
        // passes just the fragments of block faces that are visible.
        glDepthFunc(GL_EQUAL);
    }
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    overlay_mesh.quad_count = 0;
    damaged_blocks_live(now, damaged);
    edit_draw_damage_mesh(damaged, overlay_mesh);
    tesselator_draw_arrays(overlay_mesh);
    glDisable(GL_BLEND);
    if (greedy) {
        glPolygonOffset(0.0f, 0.0f);
        glDisable(GL_POLYGON_OFFSET_FILL);
    } else {
        // Back to GL_LEQUAL, which is not OpenGL's default of GL_LESS.
        glDepthFunc(GL_LEQUAL);
    }
}

void edit_draw_free() {
    for (falling_mesh& m : falling_meshes)
        draw_list_destroy(m.mesh);
    falling_meshes.clear();
    tesselator_free(falling_quads);
    if (overlay_created) {
        tesselator_free(overlay_mesh);
        // Lets a later edit_draw_damage create the overlay mesh again.
        overlay_created = false;
    }
}
