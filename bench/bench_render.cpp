// Render benchmark (run through scripts/headless.sh): flies a fixed camera path
// over a generated map at 800 x 600 and prints, for each mesher, draw-list mode
// and fog technique, the median and 95th-percentile frame time of the game's
// world pass, the quads drawn per frame, and the same frames drawn by a bare
// loop that only sets the fog and calls the visible chunks' draw lists. The
// difference between the two is the renderer's own per-frame work. "1x1 med"
// draws the bare frames into a 1 x 1 viewport: what is left is the driver's
// vertex work, the rest of a frame is filling pixels. "cull" is the CPU time of
// the renderer's chunk culling and sorting alone.
//
//   scripts/headless.sh build/bench_render [--frames N] [--seed N] [--textured-only]
//
// "+t" meshes are textured meshing over the mesher's faces (texture fog only);
// the last column is the frame rate over the 60 fps goal.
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
constexpr float PATH_RADIUS = 110.0f;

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
    double median_ms, p95_ms;
};

int ground_height(int x, int y) {
    std::shared_lock<std::shared_mutex> read(map_lock);
    for (int z = 0; z < MAP_DEPTH; z++)
        if (map_is_solid(&map_store, x, y, z))
            return MAP_DEPTH - 1 - z;
    return 0;
}

// A circle around the map centre at eye height over the ground, looking along
// the way with the horizon a little above the middle of the picture.
std::vector<pose> camera_path(int frames) {
    std::vector<pose> path;
    for (int i = 0; i < frames; i++) {
        float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(frames);
        float x = 256.0f + PATH_RADIUS * std::cos(a), z = 256.0f + PATH_RADIUS * std::sin(a);
        float ground = static_cast<float>(ground_height(static_cast<int>(x), static_cast<int>(z)) + 1);
        // Direction of travel (-sin a, cos a) as a yaw: sin(yaw) = dx, cos(yaw) = dz.
        float yaw = std::atan2(-std::sin(a), std::cos(a));
        if (yaw < 0.0f)
            yaw += 6.2831853f;
        path.push_back({glm::vec3(x, ground + EYE_ABOVE_GROUND, z), yaw, 1.62f});
    }
    return path;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

figures summarise(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    auto at = [&ms](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * static_cast<double>(ms.size())))]; };
    return {at(0.5), at(0.95)};
}

// The same frame with nothing but the clear, the fog and one draw call per
// visible chunk (with its translation), from what the renderer drew.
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
    for (const render_visible& e : r.visible) {
        if (!e.target->created)
            continue;
        // A textured mesh's quads take their colours from its atlas.
        const bool textured = e.target->mesh.has_texcoords != 0;
        if (textured) {
            glEnable(GL_TEXTURE_2D);
            glBindTexture(GL_TEXTURE_2D, e.target->atlas);
            render_atlas_matrix(*e.target);
        }
        if (e.tile_x || e.tile_z) {
            glm::mat4 m = glm::translate(r.view, glm::vec3(e.tile_x * 512.0f, 0.0f, e.tile_z * 512.0f));
            glLoadMatrixf(glm::value_ptr(m));
            draw_list_draw(e.target->mesh, TESSELATOR_VERTEX_I16);
            glLoadMatrixf(glm::value_ptr(r.view));
        } else {
            draw_list_draw(e.target->mesh, TESSELATOR_VERTEX_I16);
        }
        if (textured) {
            glMatrixMode(GL_TEXTURE);
            glLoadIdentity();
            glMatrixMode(GL_MODELVIEW);
            glBindTexture(GL_TEXTURE_2D, 0);
            glDisable(GL_TEXTURE_2D);
        }
    }
    render_fog_end();
    glFinish();
    double ms = ms_since(t0);
    glViewport(0, 0, W, H);
    return ms;
}

// The renderer's CPU work on the chunk list alone (cull and sort), best of a
// few runs, in microseconds.
double cull_us(const frame_record& r) {
    static std::vector<render_visible> scratch;
    matrix_view = r.view;
    matrix_projection = r.projection;
    frustum_update();
    double best = 1e30;
    for (int k = 0; k < 8; k++) {
        auto t0 = std::chrono::steady_clock::now();
        render_cull_chunks(r.eye.x, r.eye.z, settings.render_distance, scratch);
        render_sort_visible(scratch);
        best = std::min(best, ms_since(t0) * 1000.0);
    }
    return best;
}

struct results {
    figures renderer, bare, vertex_only;
    double quads = 0.0;
    double cull_us = 0.0;  // median
};

// Along the path, each pose is drawn by the game's world pass and by the bare
// loop in turns (and then by the 1 x 1 bare loop), so that a change of machine
// load hits all of them alike. The first poses are drawn once unmeasured.
results run(const std::vector<pose>& path) {
    std::vector<double> renderer, bare, vertex_only, cull;
    results out;
    frame_record r;
    for (int pass = 0; pass < 2; pass++) {
        for (size_t i = 0; i < path.size(); i++) {
            if (pass == 0 && static_cast<int>(i) >= WARMUP)
                break;
            const pose& p = path[i];
            worldview_camera(camera, p.eye.x, p.eye.y, p.eye.z, p.yaw, p.pitch);
            worldview_frame();  // unmeasured: what this pose draws
            r.view = matrix_view;
            r.projection = matrix_projection;
            r.eye = p.eye;
            r.visible = render_last_visible();
            // Measured in turns, so that neither side always runs first.
            double b = i % 2 ? bare_frame(r, 0) : 0.0;
            worldview_camera(camera, p.eye.x, p.eye.y, p.eye.z, p.yaw, p.pitch);
            auto t0 = std::chrono::steady_clock::now();
            worldview_frame();
            double ms = ms_since(t0);
            if (i % 2 == 0)
                b = bare_frame(r, 0);
            double v = bare_frame(r, 1);
            if (pass == 0)
                continue;
            renderer.push_back(ms);
            bare.push_back(b);
            vertex_only.push_back(v);
            cull.push_back(cull_us(r));
            for (const render_visible& e : r.visible)
                if (e.target->created)
                    out.quads += e.target->mesh.vertex_count / 4;
        }
    }
    out.quads /= static_cast<double>(path.size());
    out.renderer = summarise(renderer);
    out.bare = summarise(bare);
    out.vertex_only = summarise(vertex_only);
    out.cull_us = summarise(cull).median_ms;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 240;
    uint32_t seed = 1;
    bool only_textured = false;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc)
            frames = std::max(WARMUP + 1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc)
            seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (std::strcmp(argv[i], "--textured-only") == 0)
            only_textured = true;
        else {
            std::fprintf(stderr, "usage: bench_render [--frames N] [--seed N] [--textured-only]\n");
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
    std::printf("renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    std::printf("%d frames at %dx%d, seed %u, camera %.1f above the ground on a circle of radius %.0f\n", frames, W, H,
                seed, EYE_ABOVE_GROUND, PATH_RADIUS);
    std::printf("%-8s %-8s %-8s %9s %9s %6s %7s %9s %9s %7s %9s %8s  %s\n", "mesh", "lists", "fog", "median", "p95",
                "fps", "quads", "bare med", "bare p95", "own", "1x1 med", "cull", "fps / goal");
    const std::vector<pose> path = camera_path(frames);
    struct config {
        bool greedy, displaylist, textured;
    } configs[] = {{false, false, false}, {false, true, false}, {true, false, false}, {true, true, false},
                   {false, false, true},  {true, false, true}};
    for (const config& c : configs) {
        if (only_textured && !c.textured)
            continue;
        settings.smooth_fog = 0;  // textured meshes are built for the texture fog
        if (!worldview_rebuild(c.greedy, c.displaylist, c.textured)) {
            std::fprintf(stderr, "bench_render: meshing timed out\n");
            return 1;
        }
        const char* lists = draw_list_mode_buffers(draw_list_gl_major, c.displaylist) ? "buffers" : "display";
        const char* mesh = c.textured ? (c.greedy ? "greedy+t" : "simple+t") : (c.greedy ? "greedy" : "simple");
        if (!c.displaylist) {
            long total = 0;
            for (const chunk& ch : chunks)
                total += ch.mesh.vertex_count / 4;
            std::printf("%s mesh of the whole map: %ld quads\n", mesh, total);
        }
        // Textured meshes are only made for the texture fog.
        for (int smooth = 0; smooth <= (c.textured ? 0 : 1); smooth++) {
            settings.smooth_fog = smooth;
            results x = run(path);
            std::printf("%-8s %-8s %-8s %7.2fms %7.2fms %6.1f %7.0f %7.2fms %7.2fms %6.1f%% %7.2fms %6.1fus  %.2fx60fps\n",
                        mesh, lists, smooth ? "smooth" : "texture", x.renderer.median_ms,
                        x.renderer.p95_ms, 1000.0 / x.renderer.median_ms, x.quads, x.bare.median_ms, x.bare.p95_ms,
                        100.0 * (x.renderer.median_ms - x.bare.median_ms) / x.renderer.median_ms,
                        x.vertex_only.median_ms, x.cull_us, (1000.0 / x.renderer.median_ms) / 60.0);
            std::fflush(stdout);
        }
    }
    world_shutdown();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
