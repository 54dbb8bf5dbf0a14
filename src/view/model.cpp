/*
 * Parses KV6 voxel files into sorted voxel lists and draws them either as lit quads or as one
 * point per voxel. Loading touches no GL: kv6_render builds and uploads the meshes on the first
 * draw, and again after kv6_release or a change of drawing kind. Each model becomes two meshes,
 * one with its own colours and one for team voxels, which is coloured at draw time so that one
 * upload serves both teams. The builders share global scratch buffers, and the draw functions read
 * the current matrices, the stored fog and the settings.
 */
#include "view/model.h"

#include "core/config.h"
#include "core/file.h"
#include "core/log.h"
#include "core/matrix.h"
#include "sim/gamestate.h"
#include "view/texture.h"

#include <GL/glew.h>
#include <glm/geometric.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

// The position in this table is the model id used by g_models, kv6_get and kv6_draw. Each row
// holds the path, the world size of one voxel, the largest allowed side in world units (0 means
// unchecked) and whether the model takes its colour from kv6_tint.
const kv6_table_entry kv6_table[KV6_MODEL_COUNT] = {
    {"kv6/playerdead.kv6", 0.1f, 0.0f, 0},     {"kv6/playerhead.kv6", 0.1f, 1.2f, 0},
    {"kv6/playertorso.kv6", 0.1f, 1.8f, 0},    {"kv6/playertorsoc.kv6", 0.1f, 1.6f, 0},
    {"kv6/playerarms.kv6", 0.1f, 2.0f, 0},     {"kv6/playerleg.kv6", 0.1f, 2.0f, 0},
    {"kv6/playerlegc.kv6", 0.1f, 1.6f, 0},     {"kv6/intel.kv6", 0.2f, 0.0f, 0},
    {"kv6/cp.kv6", 0.278f, 0.0f, 0},           {"kv6/semi.kv6", 0.05f, 2.25f, 0},
    {"kv6/smg.kv6", 0.05f, 2.25f, 0},          {"kv6/shotgun.kv6", 0.05f, 2.25f, 0},
    {"kv6/spade.kv6", 0.05f, 2.25f, 0},        {"kv6/block.kv6", 0.05f, 2.25f, 1},
    {"kv6/grenade.kv6", 0.05f, 2.25f, 0},      {"kv6/semitracer.kv6", 0.05f, 0.0f, 0},
    {"kv6/smgtracer.kv6", 0.05f, 0.0f, 0},     {"kv6/shotguntracer.kv6", 0.05f, 0.0f, 0},
    {"kv6/semicasing.kv6", 0.0125f, 0.0f, 0},  {"kv6/smgcasing.kv6", 0.0125f, 0.0f, 0},
    {"kv6/shotguncasing.kv6", 0.0125f, 0.0f, 0},
};


// Distance for the fog is horizontal only (xz), and the mix reaches pure fog colour once dist x
// dist_factor is 1; with a factor of 1/128, a voxel 64 units away is half fogged. The diffuse term
// stays within 0.5 to 1. Dividing size by gl_Position.w shrinks points with depth, which takes
// effect only while GL_VERTEX_PROGRAM_POINT_SIZE is enabled.
const char* const KV6_VERTEX_SHADER =
    "uniform float size;\n"
    "uniform vec3 fog;\n"
    "uniform vec3 camera;\n"
    "uniform mat4 model;\n"
    "uniform float dist_factor;\n"
    "void main(void) {\n"
    "\tgl_Position = gl_ModelViewProjectionMatrix*gl_Vertex;\n"
    "\tfloat dist = length((model*gl_Vertex).xz-camera.xz)*dist_factor;\n"
    "\tvec3 N = normalize(model*vec4(gl_Normal,0)).xyz;\n"
    "\tvec3 L = normalize(vec3(0,-1,1));\n"
    "\tfloat d = clamp(dot(N,L),0.0,1.0)*0.5+0.5;\n"
    "\tgl_FrontColor = mix(vec4(d,d,d,1.0)*gl_Color,vec4(fog,1.0),min(dist,1.0));\n"
    "\tgl_PointSize = size/gl_Position.w;\n"
    "}\n";

const char* const KV6_FRAGMENT_SHADER =
    "void main(void) {\n"
    "\tgl_FragColor = gl_Color;\n"
    "}\n";

namespace {

model g_models[KV6_MODEL_COUNT];
kv6_fog g_fog;

// ---- the normal table -------------------------------------------------------------------
std::array<glm::vec3, KV6_NORMAL_COUNT> make_normals() {
    // Spreads directions over the sphere in a golden-angle spiral: z climbs by 2/255 per index
    // while the angle advances by about 0.382 of a turn. Index 0 has z = -254/255 and index 127
    // has z = 0 with r = 1. The last entry is outside the spiral and is set by hand.
    std::array<glm::vec3, KV6_NORMAL_COUNT> t{};
    const double golden = (1.0 + std::sqrt(5.0)) / 2.0;
    const double pi = 3.14159265358979323846;
    // The table is defined by its five-decimal values, so every reader of the
    // files agrees on the same directions.
    auto round5 = [](double v) { return std::floor(v * 100000.0 + 0.5) / 100000.0; };
    for (int i = 0; i < KV6_NORMAL_COUNT - 1; i++) {
        const double z = (i - 127) * 2.0 / 255.0;
        const double r = std::sqrt(1.0 - z * z);
        const double a = i * 2.0 * pi * (2.0 - golden);
        t[static_cast<size_t>(i)] = glm::vec3(static_cast<float>(round5(r * std::cos(a))),
                                              static_cast<float>(round5(r * std::sin(a))),
                                              static_cast<float>(round5(z)));
    }
    t[KV6_NORMAL_COUNT - 1] = glm::vec3(0.0f, 0.0f, 1.0f);
    return t;
}
const std::array<glm::vec3, KV6_NORMAL_COUNT> NORMALS = make_normals();

// ---- little-endian reader over the file bytes --------------------------------------------
struct reader {
    // Once a read fails, overflowed stays set, so a caller can make a series of reads and test the
    // flag once at the end.
    std::span<const uint8_t> data;
    size_t pos = 0;
    bool overflowed = false;
};
uint32_t reader_u32(reader& r) {
    // The first test keeps the unsigned subtraction from wrapping. A failed read leaves pos where
    // it was and yields 0.
    if (r.pos > r.data.size() || r.data.size() - r.pos < 4) {
        r.overflowed = true;
        return 0;
    }
    const uint8_t* p = r.data.data() + r.pos;
    r.pos += 4;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
float reader_f32(reader& r) {
    const uint32_t bits = reader_u32(r);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
uint16_t load_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Leaves a model that kv6_render skips and in which kv6_find finds nothing. The GL lists are not
// touched.
void make_empty(model& m) {
    m.size_x = m.size_y = m.size_z = 0;
    m.voxels.clear();
    m.voxel_count = 0;
}

// The order shared by the sort in kv6_parse and the binary search in kv6_find; changing one
// without the other breaks the lookup. Height descends because file z counts down from the top, so
// a column stored by rising z is already in order.
bool voxel_before(const kv6_voxel& a, const kv6_voxel& b) {
    if (a.x != b.x)
        return a.x < b.x;
    if (a.y != b.y)
        return a.y < b.y;
    return a.height > b.height;
}

// ---- face geometry -------------------------------------------------------------------------
// Per face bit: the neighbour step of a row and of a run in (x, y, height).
struct face_axes {
    int row[3];
    int run[3];
};
// Every step leads to a voxel later in the voxel_before order (+x, +y or down). kv6_build_mesh
// walks the voxels in that order, so a rectangle grows only from its starting voxel onwards. The
// box arithmetic in kv6_build_mesh depends on these directions and must change with them.
constexpr face_axes FACE_AXES[6] = {
    {{0, 0, -1}, {0, 1, 0}},  // -x: rows down in height, runs along +y
    {{0, 0, -1}, {0, 1, 0}},  // +x
    {{1, 0, 0}, {0, 0, -1}},  // -y: rows along +x, runs down in height
    {{1, 0, 0}, {0, 0, -1}},  // +y
    {{1, 0, 0}, {0, 1, 0}},   // top: rows along +x, runs along +y
    {{1, 0, 0}, {0, 1, 0}},   // bottom
};
constexpr int FACE_ORDER[6] = {4, 5, 2, 3, 0, 1};  // top, bottom, -y, +y, -x, +x

// How many steps fit from (x, y, h) along a step vector inside the model.
int steps_inside(const model& m, const kv6_voxel& v, const int d[3]) {
    // The count includes the starting voxel: with size_x 10 and x 7, three steps fit (7, 8 and 9).
    // Going down from height 4, five fit (4 to 0).
    if (d[0] > 0)
        return m.size_x - v.x;
    if (d[1] > 0)
        return m.size_y - v.y;
    return v.height + 1;  // downward in height
}

bool face_matches(const model& m, long i, int face, uint32_t rgb, const std::vector<uint8_t>& done) {
    if (i < 0)
        return false;
    const kv6_voxel& v = m.voxels[static_cast<size_t>(i)];
    // The voxel must show this face, have the same RGB and not yet belong to a rectangle for this
    // face. The normal index in the top colour byte is not compared, so a merged quad carries the
    // normal of its starting voxel.
    return (v.visible >> face & 1) && (v.color & 0xFFFFFF) == rgb && !(done[static_cast<size_t>(i)] >> face & 1);
}

// Render-space box [x0, x1] x [y0, y1] x [z0, z1] (y up); one outward,
// counter-clockwise quad on the side given by the face bit.
void box_face(int face, int x0, int x1, int y0, int y1, int z0, int z1, int16_t q[12]) {
    // The corner order differs from side to side to keep the winding counter-clockwise as seen
    // from outside; swapping two corners would turn the face inward.
    auto put = [&](int k, int x, int y, int z) {
        q[k * 3 + 0] = static_cast<int16_t>(x);
        q[k * 3 + 1] = static_cast<int16_t>(y);
        q[k * 3 + 2] = static_cast<int16_t>(z);
    };
    switch (face) {
    case 0:  // -x
        put(0, x0, y0, z0), put(1, x0, y0, z1), put(2, x0, y1, z1), put(3, x0, y1, z0);
        break;
    case 1:  // +x
        put(0, x1, y0, z0), put(1, x1, y1, z0), put(2, x1, y1, z1), put(3, x1, y0, z1);
        break;
    case 2:  // -y of the model: render -z
        put(0, x0, y0, z0), put(1, x0, y1, z0), put(2, x1, y1, z0), put(3, x1, y0, z0);
        break;
    case 3:  // +y of the model: render +z
        put(0, x0, y0, z1), put(1, x1, y0, z1), put(2, x1, y1, z1), put(3, x0, y1, z1);
        break;
    case 4:  // top: render +y
        put(0, x0, y1, z0), put(1, x0, y1, z1), put(2, x1, y1, z1), put(3, x1, y1, z0);
        break;
    default:  // bottom: render -y
        put(0, x0, y0, z0), put(1, x1, y0, z0), put(2, x1, y0, z1), put(3, x0, y0, z1);
        break;
    }
}

// Scratch reused by every build, so a settings change that rebuilds all
// models does not allocate per model.
tesselator g_quads, g_quads_team;
kv6_points g_points, g_points_team;
GLint g_program = -1;  // -1: not built yet; 0: building failed, the fixed-function path draws

// Returns 0 on failure, a name GL never gives to a shader, so callers can test the result
// directly.
GLuint compile_shader(GLenum type, const char* source) {
    GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &source, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char info[512] = {};
        glGetShaderInfoLog(s, sizeof info, nullptr, info);
        LOG_ERROR("Model shader did not compile: %s", info);
        glDeleteShader(s);
        return 0;
    }
    return s;
}

void build_program() {
    // Set before anything can fail, so each early return leaves the "failed" mark and later
    // uploads do not try to build again.
    g_program = 0;
    GLuint vs = compile_shader(GL_VERTEX_SHADER, KV6_VERTEX_SHADER);
    GLuint fs = compile_shader(GL_FRAGMENT_SHADER, KV6_FRAGMENT_SHADER);
    if (!vs || !fs) {
        if (vs)
            glDeleteShader(vs);
        if (fs)
            glDeleteShader(fs);
        return;
    }
    GLuint p = glCreateProgram();
    glAttachShader(p, vs);
    glAttachShader(p, fs);
    glLinkProgram(p);
    // The shaders are still attached, so GL only marks them for deletion and frees them together
    // with the program.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        char info[512] = {};
        glGetProgramInfoLog(p, sizeof info, nullptr, info);
        LOG_ERROR("Model shader did not link: %s", info);
        glDeleteProgram(p);
        return;
    }
    g_program = static_cast<GLint>(p);
}

bool use_shader() { return draw_list_gl_major > 1 && g_program > 0; }

void prepare_lists(model& m, bool colors_in_mesh) {
    // The storage mode is decided anew for each upload, so a change of force_displaylist reaches a
    // model only when it is rebuilt.
    const bool buffers = draw_list_mode_buffers(draw_list_gl_major, settings.force_displaylist != 0);
    for (draw_list* d : {&m.mesh, &m.mesh_team}) {
        draw_list_destroy(*d);
        d->buffer_mode = buffers ? 1 : 0;
        d->has_normals = 1;
    }
    m.mesh.has_colors = colors_in_mesh ? 1 : 0;
    m.mesh_team.has_colors = colors_in_mesh ? 1 : 0;
}

void upload(model& m) {
    const bool points = settings.voxlap_models != 0;
    if (points) {
        // Built at most once, by the first points upload on GL 2 or later.
        if (g_program == -1 && draw_list_gl_major > 1)
            build_program();
        kv6_build_points(m, g_points, g_points_team);
        // Must follow kv6_build_points, which sets has_colors: a model with colorize has no colour
        // array and takes the current colour instead. The team mesh never has one, hence the reset
        // on the next line.
        prepare_lists(m, g_points.has_colors);
        m.mesh_team.has_colors = 0;
        draw_list_upload(m.mesh, g_points.count(), TESSELATOR_POINTS_F32, g_points.colors.data(),
                         g_points.vertices.data(), g_points.normals.data());
        draw_list_upload(m.mesh_team, g_points_team.count(), TESSELATOR_POINTS_F32, nullptr,
                         g_points_team.vertices.data(), g_points_team.normals.data());
    } else {
        kv6_build_mesh(m, settings.greedy_meshing != 0, g_quads, g_quads_team);
        prepare_lists(m, true);
        // The draw list counts vertices, four to a quad: 10 quads are passed as 40.
        draw_list_upload(m.mesh, static_cast<int32_t>(g_quads.quad_count * 4), TESSELATOR_VERTEX_I16,
                         g_quads.colors.data(), g_quads.vertices.data(), g_quads.normals.data());
        draw_list_upload(m.mesh_team, static_cast<int32_t>(g_quads_team.quad_count * 4), TESSELATOR_VERTEX_I16,
                         g_quads_team.colors.data(), g_quads_team.vertices.data(), g_quads_team.normals.data());
    }
    // Remembers which kind was built, so that kv6_render can notice when voxlap_models has changed
    // since.
    m.uploaded_points = points ? 1 : 0;
    m.uploaded = 1;
}

// Team colour x 0.75 as 0..1 floats; black for a team without a colour.
glm::vec3 team_shade(int team) {
    // The low byte is red. A channel of 200 becomes 200 x 0.75 / 255, about 0.59.
    const uint32_t c = (team == 0 || team == 1) ? gamestate_team_color(static_cast<uint8_t>(team)) : 0;
    return glm::vec3(static_cast<float>(c & 0xFF), static_cast<float>(c >> 8 & 0xFF),
                     static_cast<float>(c >> 16 & 0xFF)) *
           (KV6_TEAM_SHADE / 255.0f);
}

void lighting_on() {
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_COLOR_MATERIAL);
    glColorMaterial(GL_FRONT, GL_AMBIENT_AND_DIFFUSE);
    // The matrices scale models down, which would also change the length of the normals and with
    // it the brightness; this corrects for a uniform scale.
    glEnable(GL_RESCALE_NORMAL);
}
void lighting_off() {
    glDisable(GL_RESCALE_NORMAL);
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_LIGHT0);
    glDisable(GL_LIGHTING);
}

void set_constant(float r, float g, float b) {
    const GLfloat c[4] = {r, g, b, 1.0f};
    glTexEnvfv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_COLOR, c);
}

// Quads: lit vertex colours times a constant colour through the white texture,
// so one mesh of white team voxels takes any team's colour.
void draw_quads(model& m, int team) {
    lighting_on();
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_RGB, GL_MODULATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_RGB, GL_CONSTANT);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_RGB, GL_PREVIOUS);
    glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_MODULATE);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE0_ALPHA, GL_CONSTANT);
    glTexEnvi(GL_TEXTURE_ENV, GL_SOURCE1_ALPHA, GL_PREVIOUS);
    // The combiner never samples this texture, but fixed-function GL runs the texture stage only
    // while a complete texture is bound and enabled.
    glBindTexture(GL_TEXTURE_2D, texture_get(texture_id::WHITE).texture_id);
    // Without colorize, the voxel colours must reach the screen unmultiplied, so texturing has to
    // be off on entry; the function leaves it off again at its end.
    if (m.colorize) {
        glEnable(GL_TEXTURE_2D);
        set_constant(m.red, m.green, m.blue);
    }
    matrix_push(matrix_model);
    matrix_scale(matrix_model, m.scale);
    // Applied to the vertices before the scale, so the pivot is in voxel units. Model y is render
    // z and height is render y, hence the swapped arguments.
    matrix_translate(matrix_model, -m.pivot_x, -m.pivot_z, -m.pivot_y);
    matrix_upload();
    draw_list_draw(m.mesh, TESSELATOR_VERTEX_I16);
    // The team mesh is white, so it needs the combiner even when the model's own mesh was drawn
    // without it.
    glEnable(GL_TEXTURE_2D);
    const glm::vec3 t = team_shade(team);
    set_constant(t.r, t.g, t.b);
    draw_list_draw(m.mesh_team, TESSELATOR_VERTEX_I16);
    matrix_pop(matrix_model);
    matrix_upload();
    glBindTexture(GL_TEXTURE_2D, 0);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glDisable(GL_TEXTURE_2D);
    lighting_off();
}

void draw_points(model& m, int team) {
    const float s = kv6_point_size(matrix_model, matrix_projection, m.scale, settings.yres);
    const bool shader = use_shader();
    // No scale or pivot is pushed here, unlike in draw_quads, because kv6_build_points has already
    // worked both into the vertices.
    matrix_upload();
    if (shader) {
        const GLuint p = static_cast<GLuint>(g_program);
        glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
        glUseProgram(p);
        glUniform1f(glGetUniformLocation(p, "dist_factor"),
                    g_fog.fade);
        glUniform1f(glGetUniformLocation(p, "size"), s);
        glUniform3f(glGetUniformLocation(p, "fog"), g_fog.color[0], g_fog.color[1], g_fog.color[2]);
        glUniform3f(glGetUniformLocation(p, "camera"), g_fog.camera.x, g_fog.camera.y, g_fog.camera.z);
        glUniformMatrix4fv(glGetUniformLocation(p, "model"), 1, GL_FALSE, glm::value_ptr(matrix_model));
    } else {
        if (glPointParameterfv) {  // GL 1.4; an older driver draws fixed-size points
            // These factors make GL divide the point size by the eye distance, the counterpart of
            // size / gl_Position.w in the shader.
            const GLfloat attenuation[3] = {0.0f, 0.0f, 1.0f};
            glPointParameterfv(GL_POINT_DISTANCE_ATTENUATION, attenuation);
        }
        glPointSize(s);
        lighting_on();
    }
    // With multisampling on, GL rasterises plain points as discs rather than squares, which would
    // open gaps between neighbouring voxels. The previous state is restored below.
    const bool multisample = glIsEnabled(GL_MULTISAMPLE);
    if (multisample)
        glDisable(GL_MULTISAMPLE);
    if (m.colorize)
        glColor4f(m.red, m.green, m.blue, 1.0f);
    draw_list_draw(m.mesh, TESSELATOR_POINTS_F32);
    const glm::vec3 t = team_shade(team) * 255.0f;
    // Set only now because the team points take the current colour, which the first draw was using
    // for a model with colorize.
    glColor4ub(static_cast<GLubyte>(t.r), static_cast<GLubyte>(t.g), static_cast<GLubyte>(t.b), 255);
    draw_list_draw(m.mesh_team, TESSELATOR_POINTS_F32);
    if (multisample)
        glEnable(GL_MULTISAMPLE);
    if (shader) {
        glUseProgram(0);
        glDisable(GL_VERTEX_PROGRAM_POINT_SIZE);
    } else {
        lighting_off();
    }
}

}  // namespace

// ---- loading -------------------------------------------------------------------------------

bool kv6_parse(model& m, std::span<const uint8_t> data, float scale) {
    // Marks existing GL lists as stale; the next upload destroys and replaces them. Clearing
    // colorize means a caller that wants it must set it after loading, as kv6_init_from does.
    m.uploaded = 0;
    m.colorize = 0;
    m.scale = scale;
    reader r{data};
    if (reader_u32(r) != KV6_MAGIC || r.overflowed) {
        LOG_ERROR("Data not in kv6 format");
        make_empty(m);
        return false;
    }
    // Declarators are initialised from left to right, so the reads follow the file order. A short
    // file shows up in the single overflow test after the last of them.
    const uint32_t sx = reader_u32(r), sy = reader_u32(r), sz = reader_u32(r);
    const float px = reader_f32(r), py = reader_f32(r), pz = reader_f32(r);
    const uint32_t n = reader_u32(r);
    if (r.overflowed) {
        LOG_ERROR("KV6 file cut short in its header (%zu bytes)", data.size());
        make_empty(m);
        return false;
    }
    if (sx > KV6_MAX_SIZE || sy > KV6_MAX_SIZE || sz > KV6_MAX_SIZE) {
        LOG_ERROR("KV6 model too large: %u x %u x %u", sx, sy, sz);
        make_empty(m);
        return false;
    }
    // Every table must lie inside the file before anything is allocated from
    // its counts (all in 64 bits: the products cannot wrap).
    const uint64_t voxels_end = KV6_HEADER_SIZE + uint64_t(n) * KV6_VOXEL_SIZE;
    // One 4-byte entry per x lies between the voxels and the column counts; it is skipped, not
    // read. For a 10 x 12 model that is 40 bytes, followed by 240 bytes of 16-bit counts.
    const uint64_t columns_at = voxels_end + uint64_t(sx) * 4;
    const uint64_t columns_end = columns_at + uint64_t(sx) * sy * 2;
    if (columns_end > data.size()) {
        LOG_ERROR("KV6 file cut short: %zu bytes, its tables need %llu", data.size(),
                  static_cast<unsigned long long>(columns_end));
        make_empty(m);
        return false;
    }
    uint64_t column_total = 0;
    for (uint64_t c = 0; c < uint64_t(sx) * sy; c++)
        column_total += load_u16(data.data() + columns_at + c * 2);
    // This equality keeps the loop that hands out x and y inside the voxel array, and leaves no
    // voxel without a position.
    if (column_total != n) {
        LOG_ERROR("KV6 column counts hold %llu voxels, the header %u", static_cast<unsigned long long>(column_total),
                  n);
        make_empty(m);
        return false;
    }

    std::vector<kv6_voxel> voxels;
    try {
        voxels.resize(n);
    } catch (const std::bad_alloc&) {
        LOG_FATAL_ALLOC("kv6_load");
    }
    const uint8_t* v = data.data() + KV6_HEADER_SIZE;
    for (uint32_t i = 0; i < n; i++, v += KV6_VOXEL_SIZE) {
        const uint16_t z = load_u16(v + 4);
        if (z >= sz) {
            LOG_ERROR("KV6 voxel %u lies at z %u outside the model's %u", i, z, sz);
            make_empty(m);
            return false;
        }
        // File z counts down from the top while height counts up: with sz 10, z 0 becomes height 9
        // and z 9 becomes 0. The z test above keeps this from wrapping.
        voxels[i].height = static_cast<uint16_t>(sz - 1 - z);
        voxels[i].visible = v[6];
        // Packs blue into the low byte, then green and red, with the normal index in the top byte.
        // The code below masks with 0xFFFFFF wherever it means the colour alone.
        voxels[i].color = static_cast<uint32_t>(v[0]) | static_cast<uint32_t>(v[1]) << 8 |
                          static_cast<uint32_t>(v[2]) << 16 | static_cast<uint32_t>(v[7]) << 24;
    }
    // Voxel records hold no x or y. The position follows from the column counts, stored with y
    // running fastest within each x, so this must run before any sorting.
    size_t next = 0;
    for (uint32_t x = 0; x < sx; x++)
        for (uint32_t y = 0; y < sy; y++) {
            const uint16_t count = load_u16(data.data() + columns_at + (uint64_t(x) * sy + y) * 2);
            for (uint16_t k = 0; k < count; k++, next++) {
                voxels[next].x = static_cast<uint16_t>(x);
                voxels[next].y = static_cast<uint16_t>(y);
            }
        }
    // Face merging finds neighbours by binary search; a writer that stored a
    // column out of order still gets a model that merges correctly.
    if (!std::is_sorted(voxels.begin(), voxels.end(), voxel_before))
        std::stable_sort(voxels.begin(), voxels.end(), voxel_before);

    m.size_x = static_cast<uint16_t>(sx);
    m.size_y = static_cast<uint16_t>(sy);
    m.size_z = static_cast<uint16_t>(sz);
    m.pivot_x = px;
    m.pivot_y = py;
    // Turns the pivot into a height above the bottom, to match the flipped voxels: with sz 10, a
    // file pivot of 10 becomes 0.
    m.pivot_z = static_cast<float>(sz) - pz;
    m.voxels = std::move(voxels);
    m.voxel_count = n;
    return true;
}

void kv6_load(model& m, const char* path, float scale) {
    std::vector<uint8_t> data = file_load(path);  // ends the program when missing
    // file_load appends a zero byte for text; it is not part of the file.
    const size_t size = data.empty() ? 0 : data.size() - 1;
    if (!kv6_parse(m, std::span<const uint8_t>(data.data(), size), scale))
        LOG_ERROR("Model %s draws nothing", path);
}

void kv6_check_size(model& m, float limit) {
    const int largest = std::max({m.size_x, m.size_y, m.size_z});
    // Compares the longest side in world units: 13 voxels at scale 0.1 make 1.3, over a limit of
    // 1.2.
    if (static_cast<float>(largest) * m.scale > limit) {
        LOG_ERROR("Model dimensions too large");
        // Only the count is cleared while the voxel vector keeps its contents, which is why the
        // builders and kv6_find take the smaller of the two.
        m.voxel_count = 0;
    }
}

void kv6_init_from(const char* prefix) {
    for (int i = 0; i < KV6_MODEL_COUNT; i++) {
        const std::string path = std::string(prefix) + kv6_table[i].path;
        kv6_load(g_models[i], path.c_str(), kv6_table[i].scale);
        // Must come after kv6_load, since parsing resets the flag. It also has to be set before
        // the first draw, because the builders choose white or voxel colours by it.
        g_models[i].colorize = kv6_table[i].colorize;
    }
    for (int i = 0; i < KV6_MODEL_COUNT; i++)
        if (kv6_table[i].limit > 0.0f)
            kv6_check_size(g_models[i], kv6_table[i].limit);
}

void kv6_init() { kv6_init_from(""); }

// ---- pure helpers --------------------------------------------------------------------------

const glm::vec3& kv6_normal(uint8_t index) { return NORMALS[index]; }

void kv6_render_normal(uint8_t index, int8_t out[3]) {
    const glm::vec3& n = NORMALS[index];
    // File z points down, so render up is -z, and model y becomes render z. Index 255, (0, 0, 1)
    // in the table, comes out as (0, -128, 0).
    const float c[3] = {n.x, -n.z, n.y};
    // A full +1 component would be 128 and wrap to -128: the normal would flip.
    for (int k = 0; k < 3; k++)
        out[k] = static_cast<int8_t>(std::clamp(static_cast<int>(c[k] * 128.0f), -128, 127));
}

// Black in the file stands for "team colour"; the mask is needed because the top byte holds the
// normal index.
bool kv6_is_team(const kv6_voxel& v) { return (v.color & 0xFFFFFF) == 0; }

long kv6_find(const model& m, int x, int y, int height) {
    // Tested before the casts below, where -1 would turn into 65535. Neighbour lookups that step
    // off the model therefore get -1, the same answer as an empty cell.
    if (x < 0 || y < 0 || height < 0 || x >= m.size_x || y >= m.size_y || height >= m.size_z)
        return -1;
    const kv6_voxel key{static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(height), 0, 0};
    const size_t count = std::min<size_t>(m.voxel_count, m.voxels.size());
    auto end = m.voxels.begin() + static_cast<long>(count);
    auto it = std::lower_bound(m.voxels.begin(), end, key, voxel_before);
    if (it == end || it->x != key.x || it->y != key.y || it->height != key.height)
        return -1;
    return it - m.voxels.begin();
}

// Grows a rectangle of matching faces from one voxel: first a run as long as it can be, then
// further rows as long as each matches over the whole run. Faces taken are marked in done, which
// needs one byte per voxel. On a top face, two full rows of 3 along y return rows 2, run 3, and
// kv6_build_mesh turns that into one quad instead of six.
kv6_merge kv6_merge_face(const model& m, size_t index, int face, std::vector<uint8_t>& done) {
    const kv6_voxel& start = m.voxels[index];
    const uint32_t rgb = start.color & 0xFFFFFF;
    const face_axes& ax = FACE_AXES[face];
    const int run_limit = steps_inside(m, start, ax.run);
    const int row_limit = steps_inside(m, start, ax.row);
    const uint8_t bit = static_cast<uint8_t>(1 << face);
    auto at = [&](int row, int k) {
        return kv6_find(m, start.x + row * ax.row[0] + k * ax.run[0], start.y + row * ax.row[1] + k * ax.run[1],
                        start.height + row * ax.row[2] + k * ax.run[2]);
    };

    int run = 0;
    for (; run < run_limit; run++) {
        const long i = at(0, run);
        if (!face_matches(m, i, face, rgb, done))
            break;
        done[static_cast<size_t>(i)] |= bit;
    }
    int rows = 1;
    for (; rows < row_limit; rows++) {
        int k = 0;
        for (; k < run; k++) {
            const long i = at(rows, k);
            if (!face_matches(m, i, face, rgb, done))
                break;
            done[static_cast<size_t>(i)] |= bit;
        }
        // A row that matched only in part is given back, so its voxels can still start or join
        // another rectangle. Only this face's bit is cleared; the other faces keep their marks.
        if (k < run) {
            for (int u = 0; u < k; u++)
                done[static_cast<size_t>(at(rows, u))] &= static_cast<uint8_t>(~bit);
            break;
        }
    }
    return {rows, run};
}

void kv6_build_mesh(const model& m, bool greedy, tesselator& out, tesselator& out_team) {
    for (tesselator* t : {&out, &out_team}) {
        if (t->quad_capacity == 0)
            tesselator_create(*t, true);
        // Only the count is reset; the buffers stay allocated for the next model.
        t->quad_count = 0;
        t->vertex_type = TESSELATOR_VERTEX_I16;
    }
    thread_local std::vector<uint8_t> done;  // reused: one byte of face bits per voxel
    const size_t count = std::min<size_t>(m.voxel_count, m.voxels.size());
    if (greedy)
        done.assign(count, 0);
    for (size_t i = 0; i < count; i++) {
        const kv6_voxel& v = m.voxels[i];
        const bool team = kv6_is_team(v);
        tesselator& t = team ? out_team : out;
        // Team voxels and colorize models are stored white because draw_quads multiplies in the
        // real colour. The face shading below still applies to them.
        const bool white = team || m.colorize;
        const float b = white ? 255.0f : static_cast<float>(v.color & 0xFF);
        const float g = white ? 255.0f : static_cast<float>(v.color >> 8 & 0xFF);
        const float r = white ? 255.0f : static_cast<float>(v.color >> 16 & 0xFF);
        kv6_render_normal(static_cast<uint8_t>(v.color >> 24), t.normal);
        for (int face : FACE_ORDER) {
            if (!(v.visible >> face & 1))
                continue;
            kv6_merge size{1, 1};
            if (greedy) {
                // Already covered by a rectangle that started at an earlier voxel.
                if (done[i] >> face & 1)
                    continue;
                size = kv6_merge_face(m, i, face, done);
            }
            const float f = KV6_FACE_SHADE[face];
            t.color = tesselator_rgba(static_cast<uint8_t>(r * f), static_cast<uint8_t>(g * f),
                                      static_cast<uint8_t>(b * f));
            // The rectangle in render axes (x, height, model y), by how the face grows.
            int x0 = v.x, x1 = v.x + 1, h0 = v.height, h1 = v.height + 1, z0 = v.y, z1 = v.y + 1;
            // Rows and runs that go down lower h0 and leave the top at height + 1: height 7 with a
            // run of 3 spans 5 to 8. For a top face at x 2, y 5 with rows 2 and run 3, the quad
            // covers x 2 to 4 and z 5 to 8.
            if (face >= 4) {
                x1 = v.x + size.rows;
                z1 = v.y + size.run;
            } else if (face >= 2) {
                x1 = v.x + size.rows;
                h0 = v.height + 1 - size.run;
            } else {
                h0 = v.height + 1 - size.rows;
                z1 = v.y + size.run;
            }
            int16_t q[12];
            box_face(face, x0, x1, h0, h1, z0, z1, q);
            tesselator_push_quad_i16(t, q);
        }
    }
}

void kv6_build_points(const model& m, kv6_points& out, kv6_points& out_team) {
    for (kv6_points* p : {&out, &out_team}) {
        p->vertices.clear();
        p->colors.clear();
        p->normals.clear();
    }
    out.has_colors = !m.colorize;
    out_team.has_colors = false;
    const size_t count = std::min<size_t>(m.voxel_count, m.voxels.size());
    for (size_t i = 0; i < count; i++) {
        const kv6_voxel& v = m.voxels[i];
        const bool team = kv6_is_team(v);
        kv6_points& p = team ? out_team : out;
        // Points sit at voxel centres, hence the 0.5: x 3 with pivot 2.5 and scale 0.1 lands at
        // 0.1. Visibility bits are not consulted, so every voxel yields one point.
        p.vertices.push_back((static_cast<float>(v.x) - m.pivot_x + 0.5f) * m.scale);
        p.vertices.push_back((static_cast<float>(v.height) - m.pivot_z + 0.5f) * m.scale);
        p.vertices.push_back((static_cast<float>(v.y) - m.pivot_y + 0.5f) * m.scale);
        int8_t n[3];
        kv6_render_normal(static_cast<uint8_t>(v.color >> 24), n);
        p.normals.insert(p.normals.end(), n, n + 3);
        if (p.has_colors)
            p.colors.insert(p.colors.end(), {static_cast<uint8_t>(v.color >> 16), static_cast<uint8_t>(v.color >> 8),
                                             static_cast<uint8_t>(v.color), 255});
    }
}

float kv6_point_size(const glm::mat4& model_matrix, const glm::mat4& projection, float scale, int window_height) {
    // The mean row length of the matrix is its scale, and the projection term turns world units
    // into pixels at distance 1. The factor 1.414 widens the point to a voxel's face diagonal. An
    // unscaled matrix, scale 0.1, height 600 and projection[1][1] = 1 give 42.4 pixels, which
    // drawing then divides by the distance.
    float rows = 0;
    for (int r = 0; r < 3; r++)
        rows += glm::length(glm::vec3(model_matrix[0][r], model_matrix[1][r], model_matrix[2][r]));
    return rows / 3.0f * 1.414f * scale * (static_cast<float>(window_height) * projection[1][1] / 2.0f);
}

// ---- drawing -----------------------------------------------------------------------------------

void kv6_render(model* m, int team) {
    if (!m || m->voxel_count == 0)
        return;
    const bool points = settings.voxlap_models != 0;
    // Only the quads/points choice is noticed here. Changes to greedy_meshing or force_displaylist
    // take effect after a kv6_release.
    if (m->uploaded && m->uploaded_points != (points ? 1 : 0))
        kv6_release(*m);  // the setting changed without a release: build the current kind
    if (!m->uploaded)
        upload(*m);
    if (points)
        draw_points(*m, team);
    else
        draw_quads(*m, team);
}

// Frees only the GL side. The voxels stay, so the next kv6_render rebuilds the meshes without
// reading the file again.
void kv6_release(model& m) {
    draw_list_destroy(m.mesh);
    draw_list_destroy(m.mesh_team);
    m.uploaded = 0;
}

void kv6_release_all() {
    for (model& m : g_models)
        kv6_release(m);
}

// The id is not checked; it must be from 0 to KV6_MODEL_COUNT - 1, as for kv6_draw and kv6_tint.
const model& kv6_get(int id) { return g_models[id]; }

void kv6_draw(int id, int team) { kv6_render(&g_models[id], team); }

// Takes effect on the next draw without a rebuild, since the tint is not part of the mesh. Models
// without colorize ignore it.
void kv6_tint(int id, float r, float g, float b) {
    model& m = g_models[id];
    m.red = r;
    m.green = g;
    m.blue = b;
}

// Keeps a copy for later draws. Only the shader path of draw_points reads it.
void kv6_set_fog(const kv6_fog& fog) { g_fog = fog; }
