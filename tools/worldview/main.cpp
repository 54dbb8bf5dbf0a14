// worldview OUTDIR [--seed N] [--greedy] [--occlusion] [--smooth-fog] [--displaylist] [--textured]
// Generates a map, meshes it and writes one PNG per scripted camera view into
// OUTDIR ("view_<name>.png"). Needs a display: run it through scripts/headless.sh.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/main.h"
#include "platform/cpu.h"
#include "worldview.h"

namespace {

struct view {
    const char* name;
    float x, y, z, yaw, pitch;
};

// Eye height over the centre, a look along a valley, the map edge at the
// origin corner (the world continues past it), a high look-down and a view
// towards the far fog.
const view VIEWS[] = {
    {"centre", 256.0f, 44.0f, 256.0f, 2.04f, 1.75f},
    {"edge", 10.0f, 56.0f, 10.0f, 4.712f, 1.8f},
    {"corner", 4.0f, 50.0f, 4.0f, 3.93f, 1.85f},
    {"high", 256.0f, 90.0f, 200.0f, 0.0f, 2.3f},
    {"horizon", 128.0f, 38.0f, 384.0f, 1.2f, 1.62f},
};

int usage() {
    std::fprintf(stderr, "usage: worldview OUTDIR [--seed N] [--greedy] [--occlusion] [--smooth-fog] [--displaylist] [--textured]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return usage();
    const std::string out = argv[1];
    uint32_t seed = 1;
    bool greedy = false, displaylist = false, textured = false;
    for (int i = 2; i < argc; i++) {
        if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc)
            seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (std::strcmp(argv[i], "--greedy") == 0)
            greedy = true;
        else if (std::strcmp(argv[i], "--occlusion") == 0)
            settings.ambient_occlusion = 1;
        else if (std::strcmp(argv[i], "--smooth-fog") == 0)
            settings.smooth_fog = 1;
        else if (std::strcmp(argv[i], "--displaylist") == 0)
            displaylist = true;
        else if (std::strcmp(argv[i], "--textured") == 0)
            textured = true;
        else
            return usage();
    }
    mkdir(out.c_str(), 0755);
    GLFWwindow* window = worldview_open_window(WORLDVIEW_WIDTH, WORLDVIEW_HEIGHT);
    if (!window) {
        std::fprintf(stderr, "worldview: no GL window\n");
        return 1;
    }
    camera_state camera;  // what the world pass draws from
    main_attach_camera(camera);
    worldview_start(WORLDVIEW_WIDTH, WORLDVIEW_HEIGHT, chunk_worker_count(cpu_usable()));
    if (!worldview_load_map(seed) || !worldview_rebuild(greedy, displaylist, textured)) {
        std::fprintf(stderr, "worldview: the map could not be generated or meshed\n");
        return 1;
    }
    std::vector<uint8_t> rgba;
    for (const view& v : VIEWS) {
        worldview_camera(camera, v.x, v.y, v.z, v.yaw, v.pitch);
        worldview_frame();
        worldview_read(rgba, WORLDVIEW_WIDTH, WORLDVIEW_HEIGHT);
        const std::string path = out + "/view_" + v.name + ".png";
        if (!worldview_save_png(path, rgba, WORLDVIEW_WIDTH, WORLDVIEW_HEIGHT)) {
            std::fprintf(stderr, "worldview: could not write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    // The chunk workers are detached and stay blocked on their queue; exiting
    // without joining them is what the client does too.
    world_shutdown();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
