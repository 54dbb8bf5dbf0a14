// Render benchmark (run through scripts/headless.sh): flies fixed camera paths
// over a generated map at 800 x 600 and prints, for each mesher, draw-list mode
// and fog technique, the median and 95th-percentile frame time of the game's
// world pass, the quads it submitted per frame, the fragments its chunk pass
// rasterised per pixel of the window ("frags/px": drawn again with the depth
// test off, counted by an occlusion query) and those that passed the depth
// test ("shown/px"), and the same frames drawn by a bare loop that only sets
// the fog and draws what the renderer drew. The difference between the two is
// the renderer's own per-frame work. "1x1 med" draws the bare frames into a
// 1 x 1 viewport: what is left is the driver's vertex work, the rest of a frame
// is filling pixels. "cull" is the CPU time of the renderer's chunk culling,
// sorting and occlusion culling.
//
// Two paths: "open", a circle around the map centre at a standing player's eye
// height looking along the way, and "fight", a tighter circle low over the
// ground looking in, towards the hills across the middle. The game's default
// mode (simple mesher, textured meshing, buffer objects, texture fog) is run
// with occlusion culling off and on, frame by frame in turns, and the two
// frame rates are compared in the same run.
//
//   scripts/headless.sh build/bench_render [--frames N] [--seed N] [--default-only]
//   LP_NUM_THREADS=2 scripts/small-machine.sh 2 scripts/headless.sh build/bench_render --default-only
//
// Textured meshing merges the mesher's faces by shape: over the greedy
// mesher's faces it makes the same quads as over the simple mesher's, so it
// is measured over the simple mesher only. The last column is the frame rate
// over the 60 fps goal.
//
// Every frame ends with glFinish: under Xvfb the swap interval does not
// throttle, and the software renderer only finishes its work there.
#include "../tools/worldview/worldview.h"
#include "client_camera.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int W = WORLDVIEW_WIDTH, H = WORLDVIEW_HEIGHT;
constexpr int WARMUP = 20;
constexpr float EYE_ABOVE_GROUND = 2.2f;  // a standing player's eye over the block it stands on
constexpr float OPEN_RADIUS = 110.0f;
constexpr float FIGHT_RADIUS = 110.0f;
constexpr float FIGHT_EYE = 1.6f;         // crouched

struct pose {
    glm::vec3 eye;
    float yaw, pitch;
};

struct frame_record {
    glm::mat4 view, projection;
    glm::vec3 eye;
    std::vector<render_visible> visible;
};

struct figures {
    double median, p95;
};

int ground_height(int x, int y) {
    std::shared_lock<std::shared_mutex> read(map_lock);
    for (int z = 0; z < MAP_DEPTH; z++)
        if (map_is_solid(&map_store, x, y, z))
            return MAP_DEPTH - 1 - z;
    return 0;
}

float yaw_towards(float dx, float dz) {
    // camera_direction: sin(yaw) = dx, cos(yaw) = dz.
    float yaw = std::atan2(dx, dz);
    return yaw < 0.0f ? yaw + 6.2831853f : yaw;
}

// "open": a circle around the map centre at eye height over the ground,
// looking along the way with the horizon a little above the middle of the
// picture. "fight": a tighter circle, crouched, looking towards the centre.
std::vector<pose> camera_path(int frames, bool fight) {
    std::vector<pose> path;
    const float radius = fight ? FIGHT_RADIUS : OPEN_RADIUS;
    for (int i = 0; i < frames; i++) {
        float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(frames);
        float x = 256.0f + radius * std::cos(a), z = 256.0f + radius * std::sin(a);
        float ground = static_cast<float>(ground_height(static_cast<int>(x), static_cast<int>(z)) + 1);
        if (fight)
            path.push_back({glm::vec3(x, ground + FIGHT_EYE, z), yaw_towards(-std::cos(a), -std::sin(a)), 1.64f});
        else
            path.push_back({glm::vec3(x, ground + EYE_ABOVE_GROUND, z), yaw_towards(-std::sin(a), std::cos(a)), 1.62f});
    }
    return path;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

figures summarise(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    auto at = [&v](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))]; };
    return {at(0.5), at(0.95)};
}

// Draws what the renderer drew (its entries, their kept sections and facing
// directions), translated by their tiles; the caller has set the matrices.
void draw_recorded(const frame_record& r) {
    for (const render_visible& e : r.visible) {
        if (!e.target->created || !e.sections)
            continue;
        const chunk& c = *e.target;
        const bool textured = c.mesh.has_texcoords != 0;
        if (textured) {
            glEnable(GL_TEXTURE_2D);
            glBindTexture(GL_TEXTURE_2D, c.atlas);
            render_atlas_matrix(c);
        }
        glm::mat4 m = glm::translate(r.view, glm::vec3(e.tile_x * 512.0f, 0.0f, e.tile_z * 512.0f));
        glLoadMatrixf(glm::value_ptr(m));
        const unsigned faces = render_facing_faces(c, e.tile_x, e.tile_z, r.eye);
        for (int group = 0; group < CHUNK_GROUPS; group++) {
            int32_t ranges[2 * RENDER_SECTION_RANGES_MAX];
            const int n = render_section_ranges(c.section_ranges, group, faces, e.sections, ranges);
            if (c.mesh.buffer_mode)
                draw_list_draw_ranges(c.mesh, TESSELATOR_VERTEX_I16, ranges, n);
            else if (group == 0)
                draw_list_draw(c.mesh, TESSELATOR_VERTEX_I16);  // display lists: whole
        }
        glLoadMatrixf(glm::value_ptr(r.view));
        if (textured) {
            glMatrixMode(GL_TEXTURE);
            glLoadIdentity();
            glMatrixMode(GL_MODELVIEW);
            glBindTexture(GL_TEXTURE_2D, 0);
            glDisable(GL_TEXTURE_2D);
        }
    }
}

// The same frame with nothing but the clear, the fog and the recorded draws.
// viewport_px: the side of a square viewport; 1 leaves only the vertex work.
double bare_frame(const frame_record& r, int viewport_px) {
    if (viewport_px > 0)
        glViewport(0, 0, viewport_px, viewport_px);
    glm::vec4 clear = render_clear_value(false);
    glClearColor(clear.r, clear.g, clear.b, clear.a);
    glEnable(GL_DEPTH_TEST);
    camera.position = r.eye;
    auto t0 = std::chrono::steady_clock::now();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(glm::value_ptr(r.projection));
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(glm::value_ptr(r.view));
    render_fog_begin();
    draw_recorded(r);
    render_fog_end();
    glFinish();
    double ms = ms_since(t0);
    glViewport(0, 0, W, H);
    return ms;
}

// Fragments the recorded chunk pass rasterises (depth test off) and lets
// through (depth test on, from a cleared depth buffer), per window pixel.
void count_fragments(const frame_record& r, double& rasterised, double& shown) {
    static GLuint query = 0;
    if (!query)
        glGenQueries(1, &query);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(glm::value_ptr(r.projection));
    glMatrixMode(GL_MODELVIEW);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    for (int pass = 0; pass < 2; pass++) {
        glClear(GL_DEPTH_BUFFER_BIT);
        if (pass == 0)
            glDisable(GL_DEPTH_TEST);
        else
            glEnable(GL_DEPTH_TEST);
        glBeginQuery(GL_SAMPLES_PASSED, query);
        draw_recorded(r);
        glEndQuery(GL_SAMPLES_PASSED);
        GLuint samples = 0;
        glGetQueryObjectuiv(query, GL_QUERY_RESULT, &samples);
        (pass == 0 ? rasterised : shown) = static_cast<double>(samples) / (W * H);
    }
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glEnable(GL_DEPTH_TEST);
}

// The renderer's CPU work on the chunk list alone (cull, sort, occlusion),
// best of a few runs, in microseconds.
double cull_us(const frame_record& r) {
    static std::vector<render_visible> scratch;
    matrix_view = r.view;
    matrix_projection = r.projection;
    frustum_update();
    double best = 1e30;
    for (int k = 0; k < 4; k++) {
        auto t0 = std::chrono::steady_clock::now();
        render_cull_chunks(r.eye.x, r.eye.z, settings.render_distance, scratch);
        render_sort_visible(scratch);
        if (render_occlusion())
            render_occlude_sections(scratch, r.eye, W, H);
        best = std::min(best, ms_since(t0) * 1000.0);
    }
    return best;
}

struct results {
    figures renderer, bare, vertex_only, rasterised, shown;
    double quads = 0.0;
    double cull_us = 0.0;  // median
};

// Along the path, each pose is drawn by the game's world pass (for every
// occlusion setting in `settings_to_run`, in turns) and by the bare loop (and
// then by the 1 x 1 bare loop), so that a change of machine load hits all of
// them alike. The first poses are drawn once unmeasured.
std::vector<results> run(const std::vector<pose>& path, const std::vector<bool>& occlusion) {
    const size_t k = occlusion.size();
    std::vector<std::vector<double>> renderer(k), bare(k), vertex_only(k), cull(k), raster(k), shown(k);
    std::vector<results> out(k);
    frame_record r;
    for (int pass = 0; pass < 2; pass++) {
        for (size_t i = 0; i < path.size(); i++) {
            if (pass == 0 && static_cast<int>(i) >= WARMUP)
                break;
            const pose& p = path[i];
            for (size_t s = 0; s < k; s++) {
                // Settings in turns, starting with another one each pose.
                const size_t which = (s + i) % k;
                render_set_occlusion(occlusion[which]);
                worldview_camera(camera, p.eye.x, p.eye.y, p.eye.z, p.yaw, p.pitch);
                worldview_frame();  // unmeasured: what this pose draws
                r.view = matrix_view;
                r.projection = matrix_projection;
                r.eye = p.eye;
                r.visible = render_last_visible();
                worldview_camera(camera, p.eye.x, p.eye.y, p.eye.z, p.yaw, p.pitch);
                auto t0 = std::chrono::steady_clock::now();
                worldview_frame();
                double ms = ms_since(t0);
                double b = bare_frame(r, 0);
                double v = bare_frame(r, 1);
                if (pass == 0)
                    continue;
                double rast = 0, pass_px = 0;
                count_fragments(r, rast, pass_px);
                renderer[which].push_back(ms);
                bare[which].push_back(b);
                vertex_only[which].push_back(v);
                cull[which].push_back(cull_us(r));
                raster[which].push_back(rast);
                shown[which].push_back(pass_px);
                double quads = 0;
                for (const render_visible& e : r.visible) {
                    if (!e.target->created)
                        continue;
                    const chunk& c = *e.target;
                    const unsigned faces = render_facing_faces(c, e.tile_x, e.tile_z, r.eye);
                    for (int group = 0; group < CHUNK_GROUPS; group++) {
                        int32_t ranges[2 * RENDER_SECTION_RANGES_MAX];
                        const int n = render_section_ranges(c.section_ranges, group, faces, e.sections, ranges);
                        for (int j = 0; j < n; j++)
                            quads += ranges[2 * j + 1] / 4;
                    }
                }
                out[which].quads += quads;
            }
        }
    }
    for (size_t s = 0; s < k; s++) {
        out[s].quads /= static_cast<double>(path.size());
        out[s].renderer = summarise(renderer[s]);
        out[s].bare = summarise(bare[s]);
        out[s].vertex_only = summarise(vertex_only[s]);
        out[s].rasterised = summarise(raster[s]);
        out[s].shown = summarise(shown[s]);
        out[s].cull_us = summarise(cull[s]).median;
    }
    render_set_occlusion(true);
    return out;
}

void print_line(const char* mesh, const char* lists, const char* fog, const char* path, bool occlusion,
                const results& x) {
    std::printf("%-8s %-8s %-7s %-5s %-4s %7.2fms %7.2fms %6.1f %7.0f %5.2f %5.2f %5.2f %7.2fms %6.1f%% %7.2fms %6.1fus  %.2fx60fps\n",
                mesh, lists, fog, path, occlusion ? "on" : "off", x.renderer.median, x.renderer.p95,
                1000.0 / x.renderer.median, x.quads, x.rasterised.median, x.rasterised.p95, x.shown.median,
                x.bare.median, 100.0 * (x.renderer.median - x.bare.median) / x.renderer.median,
                x.vertex_only.median, x.cull_us, (1000.0 / x.renderer.median) / 60.0);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 240;
    uint32_t seed = 1;
    bool only_default = false;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc)
            frames = std::max(WARMUP + 1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc)
            seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (std::strcmp(argv[i], "--default-only") == 0)
            only_default = true;
        else {
            std::fprintf(stderr, "usage: bench_render [--frames N] [--seed N] [--default-only]\n");
            return 2;
        }
    }
    GLFWwindow* window = worldview_open_window(W, H);
    if (!window) {
        std::fprintf(stderr, "bench_render: no GL window (run it through scripts/headless.sh)\n");
        return 1;
    }
    worldview_start(W, H, 4);
    if (!worldview_load_map(seed)) {
        std::fprintf(stderr, "bench_render: map generation failed\n");
        return 1;
    }
    const char* threads = std::getenv("LP_NUM_THREADS");
    std::printf("renderer: %s, LP_NUM_THREADS %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
                threads ? threads : "unset");
    std::printf("%d frames a path at %dx%d, seed %u; open: eye %.1f above the ground on a circle of radius %.0f, "
                "fight: eye %.1f on a circle of radius %.0f looking in\n",
                frames, W, H, seed, EYE_ABOVE_GROUND, OPEN_RADIUS, FIGHT_EYE, FIGHT_RADIUS);
    std::printf("%-8s %-8s %-7s %-5s %-4s %9s %9s %6s %7s %5s %5s %5s %9s %7s %9s %8s  %s\n", "mesh", "lists", "fog",
                "path", "occl", "median", "p95", "fps", "quads", "frags", "p95", "shown", "bare med", "own", "1x1 med",
                "cull", "fps / goal");
    std::printf("%-40s %36s\n", "", "(per pixel)");
    const std::vector<pose> paths[2] = {camera_path(frames, false), camera_path(frames, true)};
    const char* path_names[2] = {"open", "fight"};
    struct config {
        bool greedy, displaylist, textured;
    } configs[] = {{false, false, true}, {false, false, false}, {false, true, false}, {true, false, false}, {true, true, false}};
    for (const config& c : configs) {
        const bool is_default = c.textured && !c.greedy && !c.displaylist;
        if (only_default && !is_default)
            continue;
        settings.smooth_fog = 0;  // textured meshes are built for the texture fog
        if (!worldview_rebuild(c.greedy, c.displaylist, c.textured)) {
            std::fprintf(stderr, "bench_render: meshing timed out\n");
            return 1;
        }
        const char* lists = draw_list_mode_buffers(draw_list_gl_major, c.displaylist) ? "buffers" : "display";
        const char* mesh = c.textured ? "simple+t" : (c.greedy ? "greedy" : "simple");
        if (!c.displaylist) {
            long total = 0;
            for (const chunk& ch : chunks)
                total += ch.mesh.vertex_count / 4;
            std::printf("%s mesh of the whole map: %ld quads\n", mesh, total);
        }
        // Textured meshes are only made for the texture fog.
        for (int smooth = 0; smooth <= (c.textured ? 0 : 1); smooth++) {
            settings.smooth_fog = smooth;
            for (int p = 0; p < 2; p++) {
                if (is_default) {
                    std::vector<results> x = run(paths[p], {false, true});
                    print_line(mesh, lists, "texture", path_names[p], false, x[0]);
                    print_line(mesh, lists, "texture", path_names[p], true, x[1]);
                    std::printf("  %s path: occlusion culling %.2fx the frame rate, %.2fx the fragments, in the same run\n",
                                path_names[p], x[0].renderer.median / x[1].renderer.median,
                                x[1].rasterised.median / x[0].rasterised.median);
                } else {
                    print_line(mesh, lists, smooth ? "smooth" : "texture", path_names[p], true, run(paths[p], {true})[0]);
                }
            }
        }
    }
    world_shutdown();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
