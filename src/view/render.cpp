#include "view/render.h"

#include <GL/glew.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>
#include <shared_mutex>

#include "view/camera.h"
#include "core/config.h"
#include "view/edit_draw.h"
#include "view/effects.h"
#include "view/light.h"
#include "core/matrix.h"
#include "view/model.h"
#include "view/occlusion.h"
#include "view/tesselator.h"
#include "view/texture.h"
#include "platform/window.h"
#include "world/world.h"

namespace {

const camera_state* g_camera = nullptr;  // the camera, handed over by render_attach_camera

float g_fog_color[4] = {RENDER_FOG_START_R, RENDER_FOG_START_G, RENDER_FOG_START_B, 1.0f};

// Reused from frame to frame so that an idle frame allocates nothing: the
// largest candidate set (the map plus its margin) is reserved on first use.
std::vector<render_visible> g_visible;
bool g_occlusion = true;        // sections hidden behind nearer terrain are left out
occlusion_buffer g_occluded;    // the frame's, kept for its buffers

bool texture_fog_available() {
    // The texture fog lives on a second texture unit; a driver without
    // multitexturing simply gets no fog rather than a call through a null pointer.
    return glActiveTexture != nullptr;
}

void smooth_fog_begin() {
    const float* fog = g_fog_color;
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT1);
    glColorMaterial(GL_FRONT, GL_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);
    const float ambient[4] = {fog[0], fog[1], fog[2], 1.0f};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    // The ambient terms must reach the fragment whole: with GL's default
    // material ambient of 0.2 the terrain outside the cone would fade to a
    // fifth of the fog colour, a dark band that pops against the sky where
    // chunks are culled, instead of into the fog.
    const float full[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    glMaterialfv(GL_FRONT, GL_AMBIENT, full);
    // A point light straight above the camera: its narrow, sharp cone fades
    // the terrain towards the ambient fog colour with horizontal distance, and
    // its negative ambient cancels the global ambient near the camera.
    const float position[4] = {g_camera->position.x, 4.0f * settings.render_distance, g_camera->position.z, 1.0f};
    const float direction[3] = {0.0f, -1.0f, 0.0f};
    const float diffuse[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    const float light_ambient[4] = {-fog[0], -fog[1], -fog[2], 1.0f};
    glLightfv(GL_LIGHT1, GL_POSITION, position);
    glLightfv(GL_LIGHT1, GL_SPOT_DIRECTION, direction);
    glLightfv(GL_LIGHT1, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT1, GL_AMBIENT, light_ambient);
    glLightf(GL_LIGHT1, GL_SPOT_CUTOFF, RENDER_SPOT_CUTOFF);
    glLightf(GL_LIGHT1, GL_SPOT_EXPONENT, RENDER_SPOT_EXPONENT);
    glNormal3f(0.0f, 1.0f, 0.0f);  // chunk meshes carry no normals
}

void smooth_fog_end() {
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_LIGHT1);
    glDisable(GL_LIGHTING);
    const float material[4] = {RENDER_AMBIENT_DEFAULT, RENDER_AMBIENT_DEFAULT, RENDER_AMBIENT_DEFAULT, 1.0f};
    glMaterialfv(GL_FRONT, GL_AMBIENT, material);
    const float ambient[4] = {RENDER_AMBIENT_DEFAULT, RENDER_AMBIENT_DEFAULT, RENDER_AMBIENT_DEFAULT, 1.0f};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
}

void smooth_fog_enable_exp2() {
    glFogi(GL_FOG_MODE, GL_EXP2);
    glFogf(GL_FOG_DENSITY, RENDER_FOG_DENSITY);
    glFogfv(GL_FOG_COLOR, g_fog_color);
    glEnable(GL_FOG);
}

void texture_fog_begin() {
    if (!texture_fog_available())
        return;
    const float* fog = g_fog_color;
    glActiveTexture(GL_TEXTURE1);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_BLEND);
    const float env[4] = {fog[0], fog[1], fog[2], 1.0f};
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, env);
    glBindTexture(GL_TEXTURE_2D, texture_get(texture_id::GRADIENT).texture_id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The eye planes are given while the model-view holds the camera view, so
    // GL keeps them fixed in world space: the gradient's centre follows the
    // camera and its white rim lies at the render distance.
    const float span = 2.0f * settings.render_distance;
    const float t_plane[4] = {1.0f / span, 0.0f, 0.0f, 0.5f - g_camera->position.x / span};
    const float s_plane[4] = {0.0f, 0.0f, 1.0f / span, 0.5f - g_camera->position.z / span};
    glTexGeni(GL_S, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
    glTexGeni(GL_T, GL_TEXTURE_GEN_MODE, GL_EYE_LINEAR);
    glTexGenfv(GL_S, GL_EYE_PLANE, s_plane);
    glTexGenfv(GL_T, GL_EYE_PLANE, t_plane);
    glEnable(GL_TEXTURE_GEN_S);
    glEnable(GL_TEXTURE_GEN_T);
    glActiveTexture(GL_TEXTURE0);
}

void texture_fog_end() {
    if (!texture_fog_available())
        return;
    glActiveTexture(GL_TEXTURE1);
    glDisable(GL_TEXTURE_GEN_S);
    glDisable(GL_TEXTURE_GEN_T);
    glBindTexture(GL_TEXTURE_2D, 0);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glDisable(GL_TEXTURE_2D);
    glActiveTexture(GL_TEXTURE0);
}

}  // namespace

// ---- fog colour ---------------------------------------------------------------

void render_set_fog_color(uint8_t r, uint8_t g, uint8_t b) {
    g_fog_color[0] = r / 255.0f;
    g_fog_color[1] = g / 255.0f;
    g_fog_color[2] = b / 255.0f;
    g_fog_color[3] = 1.0f;
}

void render_reset_fog_color() {
    g_fog_color[0] = RENDER_FOG_START_R;
    g_fog_color[1] = RENDER_FOG_START_G;
    g_fog_color[2] = RENDER_FOG_START_B;
    g_fog_color[3] = 1.0f;
}

// ---- pure frame logic ------------------------------------------------------------

glm::vec4 render_fog() { return glm::vec4(g_fog_color[0], g_fog_color[1], g_fog_color[2], g_fog_color[3]); }

glm::vec4 render_clear_value(bool map_downloading) {
    if (map_downloading)
        return glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    return glm::vec4(g_fog_color[0], g_fog_color[1], g_fog_color[2], g_fog_color[3]);
}

int render_chunk_margin(float render_distance) {
    return static_cast<int>((render_distance + 15.0f) / 16.0f + 1.0f);
}

float render_fog_reach(float render_distance, bool smooth_fog) {
    // Texture fog: the gradient is full from the render distance on, and its
    // linear filtering reaches half a texel (a quarter block) past it.
    float reach = render_distance + RENDER_FOG_FILTER_SLACK;
    if (smooth_fog) {
        // Smooth fog: outside the overhead light's cone the terrain is the plain
        // fog colour. The cone is widest at the bottom of the map.
        const float cone = 4.0f * render_distance * std::tan(RENDER_SPOT_CUTOFF * 3.14159265f / 180.0f);
        reach = std::max(reach, cone + RENDER_FOG_FILTER_SLACK);
    }
    return reach;
}

namespace {

// Distance from the camera to the nearest point of the span [lo, lo + size].
inline float span_gap(float camera, float lo, float size) {
    if (camera < lo)
        return lo - camera;
    if (camera > lo + size)
        return camera - (lo + size);
    return 0.0f;
}

}  // namespace

void render_cull_chunks(float camera_x, float camera_z, float render_distance, std::vector<render_visible>& out,
                        bool smooth_fog) {
    out.clear();
    const int c = render_chunk_margin(render_distance);
    // A chunk whose nearest point lies beyond the fog's reach shows nothing but
    // the fog colour, which is also the clear colour: every one of its vertices
    // (and so every fragment) is at least that far away.
    const float reach = render_fog_reach(render_distance, smooth_fog);
    const float limit = reach * reach;
    for (int d = -c; d <= CHUNK_GRID - 1 + c; d++) {
        const float centre_z = (static_cast<float>(d) + 0.5f) * CHUNK_SIZE;
        const float nz = span_gap(camera_z, static_cast<float>(d * CHUNK_SIZE), CHUNK_SIZE);
        for (int i = -c; i <= CHUNK_GRID - 1 + c; i++) {
            const float centre_x = (static_cast<float>(i) + 0.5f) * CHUNK_SIZE;
            const float nx = span_gap(camera_x, static_cast<float>(i * CHUNK_SIZE), CHUNK_SIZE);
            if (nx * nx + nz * nz > limit)
                continue;
            const int gx = ((i % CHUNK_GRID) + CHUNK_GRID) % CHUNK_GRID;
            const int gz = ((d % CHUNK_GRID) + CHUNK_GRID) % CHUNK_GRID;
            chunk& target = chunks[static_cast<size_t>(gz) * CHUNK_GRID + static_cast<size_t>(gx)];
            if (frustum_box_test(centre_x, 0.0f, centre_z, CHUNK_SIZE / 2.0f, static_cast<float>(target.top)) == 0)
                continue;
            const float kx = static_cast<float>(gx * CHUNK_SIZE + CHUNK_SIZE / 2) - camera_x;
            const float kz = static_cast<float>(gz * CHUNK_SIZE + CHUNK_SIZE / 2) - camera_z;
            render_visible e;
            e.target = &target;
            e.tile_x = static_cast<int8_t>(i < 0 ? -1 : (i > CHUNK_GRID - 1 ? 1 : 0));
            e.tile_z = static_cast<int8_t>(d < 0 ? -1 : (d > CHUNK_GRID - 1 ? 1 : 0));
            e.key = kx * kx + kz * kz;
            out.push_back(e);
        }
    }
}

void render_sort_visible(std::vector<render_visible>& list) {
    // A plain "less" on the keys: comparing truncated differences would call
    // keys less than one apart equal without that relation being transitive,
    // which the sort is not allowed to be given.
    std::sort(list.begin(), list.end(), [](const render_visible& a, const render_visible& b) { return a.key < b.key; });
}

bool render_camera_in_block(const voxel_map* map, const glm::vec3& camera) {
    // Truncating a coordinate that no int can hold is undefined; such a camera
    // is nowhere near a block.
    constexpr float LIMIT = 1.0e9f;
    for (int a = 0; a < 3; a++)
        if (!(std::fabs(camera[a]) < LIMIT))
            return false;
    const int x = static_cast<int>(camera.x);
    const int h = static_cast<int>(camera.y);
    const int y = static_cast<int>(camera.z);
    return map_is_solid(map, x, y, MAP_DEPTH - 1 - h);
}

// ---- drawing -----------------------------------------------------------------------

void render_clear_color(bool map_downloading) {
    const glm::vec4 c = render_clear_value(map_downloading);
    glClearColor(c.r, c.g, c.b, c.a);
}

const std::vector<render_visible>& render_last_visible() { return g_visible; }

unsigned render_facing_faces(const chunk& c, int tile_x, int tile_z, const glm::vec3& eye) {
    // A face direction is skipped only when the camera is behind every plane
    // its faces can lie in, where back-face culling would drop them all anyway.
    const float x0 = static_cast<float>((c.x + CHUNK_GRID * tile_x) * CHUNK_SIZE);
    const float z0 = static_cast<float>((c.y + CHUNK_GRID * tile_z) * CHUNK_SIZE);
    unsigned faces = 0;
    faces |= (eye.z < z0 + CHUNK_SIZE) << 0;                    // -y: planes z0 .. z0 + 15
    faces |= (eye.z > z0) << 1;                                 // +y: planes z0 + 1 .. z0 + 16
    faces |= (eye.x < x0 + CHUNK_SIZE) << 2;                    // -x
    faces |= (eye.x > x0) << 3;                                 // +x
    faces |= (eye.y > 0.0f) << 4;                               // top: heights 1 .. top
    faces |= (eye.y < static_cast<float>(c.top)) << 5;          // bottom: heights 0 .. top - 1
    return faces;
}

int render_section_ranges(const chunk_section_ranges& ranges, int group, unsigned faces, uint32_t sections,
                          int32_t out[2 * RENDER_SECTION_RANGES_MAX]) {
    int n = 0;
    for (int f = 0; f < CHUNK_FACES; f++) {
        if (!((faces >> f) & 1u))
            continue;
        const size_t base = static_cast<size_t>(group * CHUNK_FACES + f) * CHUNK_SECTIONS;
        for (uint32_t bits = sections; bits; bits &= bits - 1) {
            const size_t r = base + static_cast<size_t>(std::countr_zero(bits));
            if (ranges[r + 1] <= ranges[r])
                continue;
            const int32_t first = static_cast<int32_t>(ranges[r] * 4), count = static_cast<int32_t>((ranges[r + 1] - ranges[r]) * 4);
            if (n > 0 && out[2 * (n - 1)] + out[2 * (n - 1) + 1] == first) {
                out[2 * (n - 1) + 1] += count;
            } else {
                out[2 * n] = first;
                out[2 * n + 1] = count;
                n++;
            }
        }
    }
    return n;
}

void render_set_occlusion(bool on) { g_occlusion = on; }
bool render_occlusion() { return g_occlusion; }

namespace {

// A chunk-local box where an entry shows it.
occlusion_box placed(const render_visible& e, const chunk_box& b) {
    const glm::vec3 origin(static_cast<float>((e.target->x + CHUNK_GRID * e.tile_x) * CHUNK_SIZE), 0.0f,
                           static_cast<float>((e.target->y + CHUNK_GRID * e.tile_z) * CHUNK_SIZE));
    return {origin + glm::vec3(b.lo[0], b.lo[1], b.lo[2]), origin + glm::vec3(b.hi[0], b.hi[1], b.hi[2])};
}

struct section_ref {
    uint32_t entry;
    uint8_t section;
    float distance;  // squared, camera to the box's nearest point
    occlusion_box box;
};

std::vector<section_ref> g_sections;  // reused from frame to frame

}  // namespace

void render_occlude_sections(std::vector<render_visible>& list, const glm::vec3& eye, int window_width,
                             int window_height) {
    g_sections.clear();
    for (uint32_t i = 0; i < list.size(); i++) {
        render_visible& e = list[i];
        e.sections = 0;
        if (!e.target->created)
            continue;
        for (int s = 0; s < CHUNK_SECTIONS; s++) {
            const chunk_box& b = e.target->section_bounds[static_cast<size_t>(s)];
            if (b.lo[0] > b.hi[0])
                continue;  // no quads
            section_ref r{i, static_cast<uint8_t>(s), 0.0f, placed(e, b)};
            const glm::vec3 d = glm::clamp(eye, r.box.lo, r.box.hi) - eye;
            r.distance = glm::dot(d, d);
            g_sections.push_back(r);
        }
    }
    std::sort(g_sections.begin(), g_sections.end(),
              [](const section_ref& a, const section_ref& b) { return a.distance < b.distance; });
    occlusion_begin(g_occluded, matrix_projection, matrix_view, eye, window_width, window_height);
    const float reach = RENDER_OCCLUDER_REACH * RENDER_OCCLUDER_REACH;
    for (const section_ref& r : g_sections) {
        if (occlusion_box_hidden(g_occluded, r.box))
            continue;
        render_visible& e = list[r.entry];
        e.sections |= 1u << r.section;
        if (r.distance > reach)
            continue;
        // Kept: whatever its solid boxes cover is hidden from here on. A box
        // already hidden adds nothing.
        const chunk& c = *e.target;
        for (size_t i = c.solid_first[r.section]; i < c.solid_first[r.section + 1u]; i++) {
            const occlusion_box box = placed(e, c.solids[i].box);
            if (!occlusion_box_hidden(g_occluded, box))
                occlusion_add_box(g_occluded, box);
        }
    }
}

namespace {

bool has_textured(const chunk& c) { return c.mesh.has_texcoords && c.ranges[CHUNK_FACES] > 0; }

}  // namespace

void render_atlas_matrix(const chunk& c) {
    // Texture coordinates are half texels of the chunk's atlas.
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glScalef(0.5f / CHUNK_ATLAS_WIDTH, 0.5f / static_cast<float>(std::max(c.atlas_height, 1)), 1.0f);
    glMatrixMode(GL_MODELVIEW);
}

namespace {

// Draws one group of the entry's mesh (its kept sections), translated by its tile.
void draw_entry(const render_visible& e, int group) {
    const chunk& c = *e.target;
    if (!e.sections)
        return;
    int32_t ranges[2 * RENDER_SECTION_RANGES_MAX];
    const unsigned faces = render_facing_faces(c, e.tile_x, e.tile_z, g_camera->position);
    int n = render_section_ranges(c.section_ranges, group, faces, e.sections, ranges);
    if (n == 0 && c.mesh.buffer_mode)
        return;
    const bool shifted = e.tile_x != 0 || e.tile_z != 0;
    if (shifted) {
        matrix_push(matrix_model);
        matrix_translate(matrix_model, static_cast<float>(e.tile_x * CHUNK_WORLD), 0.0f,
                         static_cast<float>(e.tile_z * CHUNK_WORLD));
        matrix_upload();
    }
    draw_list_draw_ranges(c.mesh, TESSELATOR_VERTEX_I16, ranges, n);
    if (shifted) {
        matrix_pop(matrix_model);
        matrix_upload();
    }
}

// Textured quads carry white vertex colours and take theirs from the atlas on
// unit 0. Under the texture fog that is a plain modulation. Under the smooth
// fog the lit colour is fog + spot (colour - fog) with the spot term of the
// overhead light: the light is set up to give the spot term alone and unit 0
// mixes the texel with the fog colour by it (within 0.3 % of the lit colour).
void textured_pass_begin(bool smooth) {
    glEnable(GL_TEXTURE_2D);
    if (!smooth) {
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        return;
    }
    // Untextured meshes are shaded per unit face; a merged face shaded
    // flat would take one corner's light for all its blocks.
    glShadeModel(GL_SMOOTH);
    const float none[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, none);
    glLightfv(GL_LIGHT1, GL_AMBIENT, none);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_INTERPOLATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_TEXTURE);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_CONSTANT);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND1_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE2_RGB, GL_PRIMARY_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND2_RGB, GL_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_REPLACE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, GL_PRIMARY_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_OPERAND0_ALPHA, GL_SRC_ALPHA);
    const float fog[4] = {g_fog_color[0], g_fog_color[1], g_fog_color[2], 1.0f};
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, fog);
}

void textured_pass_end(bool smooth) {
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glBindTexture(GL_TEXTURE_2D, 0);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glDisable(GL_TEXTURE_2D);
    if (smooth) {
        glShadeModel(settings.ambient_occlusion ? GL_SMOOTH : GL_FLAT);
        const float* fog = g_fog_color;
        const float ambient[4] = {fog[0], fog[1], fog[2], 1.0f};
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
        const float light_ambient[4] = {-fog[0], -fog[1], -fog[2], 1.0f};
        glLightfv(GL_LIGHT1, GL_AMBIENT, light_ambient);
    }
}

}  // namespace

void chunk_draw_visible() {
    if (g_visible.capacity() == 0) {
        const int side = CHUNK_GRID + 2 * render_chunk_margin(settings.render_distance);
        g_visible.reserve(static_cast<size_t>(side) * static_cast<size_t>(side));
    }
    const bool smooth = settings.smooth_fog != 0;
    render_cull_chunks(g_camera->position.x, g_camera->position.z, settings.render_distance, g_visible, smooth);
    render_sort_visible(g_visible);
    if (g_occlusion)
        render_occlude_sections(g_visible, g_camera->position, settings.xres, settings.yres);
    bool any_textured = false;
    for (const render_visible& e : g_visible)
        any_textured |= e.target->created && has_textured(*e.target);
    if (any_textured) {
        textured_pass_begin(smooth);
        for (const render_visible& e : g_visible) {
            if (!e.target->created || !has_textured(*e.target))
                continue;
            glBindTexture(GL_TEXTURE_2D, e.target->atlas);
            render_atlas_matrix(*e.target);
            draw_entry(e, 0);
        }
        textured_pass_end(smooth);
    }
    for (const render_visible& e : g_visible) {
        if (!e.target->created)
            continue;
        draw_entry(e, 1);
    }
}

void world_draw(std::span<const render_object> objects) {
    const bool smooth = settings.smooth_fog != 0;
    glShadeModel(settings.ambient_occlusion ? GL_SMOOTH : GL_FLAT);
    matrix_identity(matrix_model);
    matrix_upload();

    chunk_draw_visible();

    if (smooth)
        smooth_fog_enable_exp2();
    glShadeModel(GL_FLAT);
    light_set(RENDER_WORLD_LIGHT);

    particles_draw();  // the cubes in one float mesh, then the casings
    tracers_draw();
    grenades_draw();

    edit_draw_damage(window_time());

    // The wire z of an object is the block it stands on, so its foot is at
    // height 64 - z.
    for (const render_object& o : objects) {
        if (o.model < 0 || o.model >= KV6_MODEL_COUNT)
            continue;
        const float height = static_cast<float>(MAP_DEPTH) - o.z;
        matrix_push(matrix_model);
        matrix_translate(matrix_model, o.x, height, o.y);
        light_sun_at(static_cast<int>(o.x), static_cast<int>(height), static_cast<int>(o.y));
        kv6_draw(o.model, o.team);
        matrix_pop(matrix_model);
    }
    matrix_upload();
}

void render_gl_defaults() {
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glClearDepth(1.0);
    glDepthFunc(GL_LEQUAL);
    glShadeModel(GL_SMOOTH);
    glDisable(GL_FOG);
}

void render_fog_begin() {
    if (settings.smooth_fog)
        smooth_fog_begin();
    else
        texture_fog_begin();
    // The point-sprite model shader fades with the world.
    kv6_fog fog;
    fog.fade = settings.render_distance > 0 ? 1.0f / settings.render_distance : 0.0f;
    fog.color[0] = g_fog_color[0], fog.color[1] = g_fog_color[1], fog.color[2] = g_fog_color[2];
    fog.camera = g_camera->position;
    kv6_set_fog(fog);
}

void render_fog_end() {
    kv6_set_fog(kv6_fog{});
    if (settings.smooth_fog) {
        smooth_fog_end();
        glDisable(GL_FOG);
    } else {
        texture_fog_end();
    }
}

void render_world_pass(const render_scene& scene) {
    glEnable(GL_DEPTH_TEST);
    glDepthRange(0.0, 1.0);
    chunk_upload_results();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    // The view first: the projection call loads it as the model-view and fixes
    // light 0's direction with it.
    camera_view();
    camera_projection();
    frustum_update();

    render_fog_begin();

    world_draw(scene.objects);

    if (scene.entities)
        scene.entities();  // players, the held tool and the block preview

    edit_draw_falling();  // blends with source alpha itself

    bool inside;
    {
        std::shared_lock<std::shared_mutex> read(map_lock);
        inside = render_camera_in_block(&map_store, g_camera->position);
    }
    if (inside)
        glClear(GL_COLOR_BUFFER_BIT);  // depth stays: only the clear colour shows

    render_fog_end();
}

void render_attach_camera(const camera_state& camera) { g_camera = &camera; }
