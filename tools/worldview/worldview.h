// A generated map on screen without a server: the scene set-up shared by the
// worldview tool, the headless render tests and the render benchmark. It loads
// a map from the map generator into the game's store, meshes every chunk on the
// game's workers, waits until all of them are on the GPU and renders frames
// through the game's own world pass from a scripted camera.
//
// Threads: main thread (the one with the GL context); the chunk workers run as
// in the game. Header-only so that tests and benchmarks need no extra library.
#pragma once

#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <lodepng.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "view/camera.h"
#include "view/chunk.h"
#include "core/config.h"
#include "world/map.h"
#include "mapgen.h"
#include "core/matrix.h"
#include "view/render.h"
#include "view/tesselator.h"
#include "view/texture.h"
#include "world/world.h"

inline constexpr int WORLDVIEW_WIDTH = 800;
inline constexpr int WORLDVIEW_HEIGHT = 600;
inline constexpr double WORLDVIEW_MESH_TIMEOUT = 120.0;  // seconds to wait for a full rebuild

// A hidden window with a compatibility context, as the client asks for.
inline GLFWwindow* worldview_open_window(int width, int height) {
    if (!glfwInit())
        return nullptr;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 1);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    GLFWwindow* window = glfwCreateWindow(width, height, "worldview", nullptr, nullptr);
    if (!window) {
        glfwTerminate();
        return nullptr;
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(0);
    glewExperimental = GL_TRUE;
    if (glewInit() != GLEW_OK) {
        glfwDestroyWindow(window);
        glfwTerminate();
        return nullptr;
    }
    return window;
}

// The GL state the client sets once at start-up, the textures the world pass
// uses, the chunk workers and the frame size in the settings.
inline void worldview_start(int width, int height, int workers) {
    render_gl_defaults();
    glViewport(0, 0, width, height);
    settings.xres = width;
    settings.yres = height;
    draw_list_detect_version();
    texture_build(texture_id::MINIMAP);
    texture_build(texture_id::GRADIENT);
    world_set_cell_listener(chunk_mark_dirty);  // as the client: edits are remeshed
    world_init(false);
    chunk_init_workers(workers);
}

// Replaces the store with the generated map of `seed`; `edit` (may be null)
// then changes it under the same write lock, before anything is meshed.
inline bool worldview_load_map(uint32_t seed, void (*edit)(voxel_map* map) = nullptr) {
    std::unique_lock<std::shared_mutex> write(map_lock);
    if (!mapgen_generate(&map_store, seed))
        return false;
    if (edit)
        edit(&map_store);
    return true;
}

// The newest mesh serial on the grid once meshing has finished: nothing is
// queued, every worker waits for a job and every result is uploaded.
inline uint64_t worldview_settle() {
    for (;;) {
        // Idle before the upload: the results of the last jobs are then in
        // the channel, and the upload takes them.
        const bool idle = chunk_workers_idle();
        chunk_upload_results();
        if (idle && channel_size(chunk_results) == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a poll of the state, not a quiet window
    }
    uint64_t newest = 0;
    for (const chunk& c : chunks)
        newest = c.serial > newest ? c.serial : newest;
    return newest;
}

// Meshes the whole map again with the given mesher, drawing mode (textured:
// faces merged by shape) and draw-list mode and waits
// until every chunk shows a mesh from this rebuild. False on time-out.
inline bool worldview_rebuild(bool greedy, bool displaylist, bool textured = false) {
    uint64_t previous = worldview_settle();
    settings.greedy_meshing = greedy ? 1 : 0;
    settings.textured_meshing = textured ? 1 : 0;
    settings.force_displaylist = displaylist ? 1 : 0;
    // The draw-list mode is fixed when a chunk's GL object is made.
    for (chunk& c : chunks) {
        if (c.created)
            draw_list_destroy(c.mesh);
        c.created = 0;
    }
    chunk_rebuild_all();
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        chunk_upload_results();
        bool done = true;
        for (const chunk& c : chunks)
            if (!c.created || c.serial <= previous) {
                done = false;
                break;
            }
        if (done)
            break;
        if (std::chrono::steady_clock::now() - start > std::chrono::duration<double>(WORLDVIEW_MESH_TIMEOUT))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    worldview_settle();
    return true;
}

// Puts the camera the world pass draws from (the one handed over by
// main_attach_camera) in free flight at (x, y, z), looking along yaw and pitch.
inline void worldview_camera(camera_state& camera, float x, float y, float z, float yaw, float pitch) {
    camera.mode = CAMERA_FREE;
    camera.follow_attached = false;
    camera.position = glm::vec3(x, y, z);
    camera.yaw = yaw;
    camera.pitch = pitch;
}

// One frame of the game's 3D pass into the back buffer, finished.
inline void worldview_frame(bool map_downloading = false) {
    render_clear_color(map_downloading);
    render_world_pass();
    glFinish();
}

// The back buffer as RGBA rows from the bottom up (GL order).
inline void worldview_read(std::vector<uint8_t>& rgba, int width, int height) {
    rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
}

inline bool worldview_save_png(const std::string& path, const std::vector<uint8_t>& rgba, int width, int height) {
    std::vector<uint8_t> top_down(rgba.size());
    const size_t row = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; y++)
        std::copy(rgba.begin() + static_cast<std::ptrdiff_t>(row * static_cast<size_t>(height - 1 - y)),
                  rgba.begin() + static_cast<std::ptrdiff_t>(row * static_cast<size_t>(height - y)),
                  top_down.begin() + static_cast<std::ptrdiff_t>(row * static_cast<size_t>(y)));
    return lodepng::encode(path, top_down, static_cast<unsigned>(width), static_cast<unsigned>(height)) == 0;
}
