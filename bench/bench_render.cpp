// Render benchmark (run through scripts/headless.sh): flies a fixed camera path
// over a generated map at 800 x 600 and prints, for each mesher, draw-list mode
// and fog technique, the median and 95th-percentile frame time of the game's
// world pass, the quads drawn per frame, and the same frames drawn by a bare
// loop that only sets the fog and calls the visible chunks' draw lists. The
// difference between the two is the renderer's own per-frame work.
//
//   scripts/headless.sh build/bench_render [--frames N] [--seed N]
//
// Every frame ends with glFinish: under Xvfb the swap interval does not
// throttle, and the software renderer only finishes its work there.
#include "../tools/worldview/worldview.h"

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

// The game's world pass along the path; records what each frame drew.
figures run_renderer(const std::vector<pose>& path, std::vector<frame_record>& records, double& quads) {
    std::vector<double> ms;
    records.assign(path.size(), frame_record{});
    quads = 0.0;
    for (int pass = 0; pass < 2; pass++) {  // the first pass warms caches and the driver
        ms.clear();
        for (size_t i = 0; i < path.size(); i++) {
            const pose& p = path[i];
            worldview_camera(p.eye.x, p.eye.y, p.eye.z, p.yaw, p.pitch);
            auto t0 = std::chrono::steady_clock::now();
            worldview_frame();
            ms.push_back(ms_since(t0));
            if (pass == 1) {
                frame_record& r = records[i];
                r.view = matrix_view;
                r.projection = matrix_projection;
                r.eye = p.eye;
                r.visible = render_last_visible();
                for (const render_visible& e : r.visible)
                    if (e.target->created)
                        quads += e.target->mesh.vertex_count / 4;
            }
            if (pass == 0 && static_cast<int>(i) >= WARMUP)
                break;
        }
    }
    quads /= static_cast<double>(path.size());
    return summarise(ms);
}

// The same frames with nothing but the clear, the fog and one draw call per
// visible chunk (with its translation), from the recorded lists.
figures run_bare(const std::vector<frame_record>& records) {
    std::vector<double> ms;
    glm::vec4 clear = render_clear_value(false);
    glClearColor(clear.r, clear.g, clear.b, clear.a);
    glEnable(GL_DEPTH_TEST);
    for (int pass = 0; pass < 2; pass++) {
        ms.clear();
        for (size_t i = 0; i < records.size(); i++) {
            const frame_record& r = records[i];
            camera_position = r.eye;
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
                if (e.tile_x || e.tile_z) {
                    glm::mat4 m = glm::translate(r.view, glm::vec3(e.tile_x * 512.0f, 0.0f, e.tile_z * 512.0f));
                    glLoadMatrixf(glm::value_ptr(m));
                    draw_list_draw(e.target->mesh, TESSELATOR_VERTEX_I16);
                    glLoadMatrixf(glm::value_ptr(r.view));
                } else {
                    draw_list_draw(e.target->mesh, TESSELATOR_VERTEX_I16);
                }
            }
            render_fog_end();
            glFinish();
            ms.push_back(ms_since(t0));
            if (pass == 0 && static_cast<int>(i) >= WARMUP)
                break;
        }
    }
    return summarise(ms);
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 240;
    uint32_t seed = 1;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc)
            frames = std::max(WARMUP + 1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc)
            seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else {
            std::fprintf(stderr, "usage: bench_render [--frames N] [--seed N]\n");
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
    std::printf("%-7s %-12s %-8s %9s %9s %7s %9s %9s %9s %8s\n", "mesh", "draw lists", "fog", "median", "p95", "fps",
                "quads", "bare med", "bare p95", "own");
    const std::vector<pose> path = camera_path(frames);
    std::vector<frame_record> records;
    struct config {
        bool greedy, displaylist;
    } configs[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const config& c : configs) {
        if (!worldview_rebuild(c.greedy, c.displaylist)) {
            std::fprintf(stderr, "bench_render: meshing timed out\n");
            return 1;
        }
        const char* lists = draw_list_mode_buffers(draw_list_gl_major, c.displaylist) ? "buffers" : "display";
        for (int smooth = 0; smooth <= 1; smooth++) {
            settings.smooth_fog = smooth;
            double quads = 0.0;
            figures r = run_renderer(path, records, quads);
            figures b = run_bare(records);
            std::printf("%-7s %-12s %-8s %7.2fms %7.2fms %7.1f %9.0f %7.2fms %7.2fms %7.1f%%\n",
                        c.greedy ? "greedy" : "simple", lists, smooth ? "smooth" : "texture", r.median_ms, r.p95_ms,
                        1000.0 / r.median_ms, quads, b.median_ms, b.p95_ms,
                        100.0 * (r.median_ms - b.median_ms) / r.median_ms);
            std::fflush(stdout);
        }
    }
    world_shutdown();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
