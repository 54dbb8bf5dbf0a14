// Recorded games as fixtures: every NAME.demo under tests/demos (with the
// NAME.txt its recorder wrote and a NAME.pictures list) is played headless
// through the client, frame by frame at 60 frames a second, as the demo
// screen plays it. The world at the end must be the one the live client had
// (the CRC-32 of its map export, which the recorder wrote when the game
// ended), and at each listed demo time the frame, with the camera the list
// names, must match the stored NAME-N.png within the picture tests' tolerance
// of 3 per channel, compared as means of 4 x 4 pixel blocks (the stored
// pictures are 200 x 150) of the world, the players and the view model (the
// HUD hidden, as its key hides it). TESSAROCK_BLESS_DEMOS=1 writes those
// pictures instead: how a new fixture gets them, and what to do once the
// game's looks have changed on purpose (README, "Demos as test fixtures").
//
// The client's helper threads are kept out so that every run draws the same
// frames: chunks are meshed and floating groups searched here, on the main
// thread, after each frame's records.
#include "headless_gl.h"

#include "app/main.h"
#include "demo_client.h"
#include "inline_workers.h"
#include "test_files.h"
#include "platform/window.h"
#include "screens/ingame.h"
#include "world/map.h"

#include <gtest/gtest.h>

#include <libdeflate.h>
#include <lodepng.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int W = 800, H = 600;
constexpr int BLOCK = 4;  // the stored pictures are means of BLOCK x BLOCK pixels
constexpr int SW = W / BLOCK, SH = H / BLOCK;
constexpr int TOLERANCE = 3;
constexpr double FRAME = 1.0 / 60.0;

const fs::path FIXTURES = fs::path(TESSAROCK_SOURCE_DIR) / "tests" / "demos";

bool blessing() {
    const char* v = std::getenv("TESSAROCK_BLESS_DEMOS");
    return v && v[0] == '1';
}

struct picture {
    double time = 0;
    std::string camera;  // "free", "eyes" or "orbit"
    float x = 0, height = 0, z = 0, yaw = 0, pitch = 0;  // free
};

std::vector<picture> read_pictures(const fs::path& path) {
    std::vector<picture> out;
    std::istringstream lines(read_file(path));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        picture p;
        words >> p.time >> p.camera;
        if (p.camera == "free")
            words >> p.x >> p.height >> p.z >> p.yaw >> p.pitch;
        out.push_back(p);
    }
    return out;
}

// "world_crc32 = XXXXXXXX" of the recorder's text file; 0 when there is none,
// more than one, or one that is not eight hex digits (the other lines carry
// texts a server chose, which the recorder escapes; a file that still has
// two is not one to trust).
uint32_t recorded_world_crc(const fs::path& path) {
    static constexpr std::string_view KEY = "world_crc32 = ";
    std::istringstream lines(read_file(path));
    std::string line;
    uint32_t crc = 0;
    int found = 0;
    while (std::getline(lines, line)) {
        if (line.rfind(KEY, 0) != 0)
            continue;
        const std::string digits = line.substr(KEY.size());
        if (++found > 1 || digits.size() != 8 ||
            digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return 0;
        crc = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
    }
    return crc;
}

inline_workers* g_workers = nullptr;  // made once the GL context is there

void frame(double dt) {
    main_demo_step(dt);
    g_workers->settle();
}

// The frame drawn as the client draws it; `rgba` whole (bottom row first), the
// result its block means, top row first.
std::vector<uint8_t> shrunk_frame(std::vector<uint8_t>& rgba) {
    main_render_frame();
    headless_gl_read(rgba, W, H);
    std::vector<uint8_t> small(static_cast<size_t>(SW) * SH * 3);
    for (int y = 0; y < SH; y++)
        for (int x = 0; x < SW; x++)
            for (int c = 0; c < 3; c++) {
                int sum = 0;
                for (int dy = 0; dy < BLOCK; dy++)
                    for (int dx = 0; dx < BLOCK; dx++) {
                        const int gy = H - 1 - (y * BLOCK + dy);  // GL rows run from the bottom
                        sum += rgba[(static_cast<size_t>(gy) * W + static_cast<size_t>(x * BLOCK + dx)) * 4 + c];
                    }
                small[(static_cast<size_t>(y) * SW + x) * 3 + c] = static_cast<uint8_t>(sum / (BLOCK * BLOCK));
            }
    return small;
}

class DemoFixtures : public testing::TestWithParam<std::string> {
protected:
    static inline HeadlessGl gl;
    static inline bool ready = false;
    static void SetUpTestSuite() {
        ready = headless_gl_open(gl, W, H) && headless_gl_load_assets("png/splash.png");
        if (!ready)
            return;
        demo_client_start(W, H);
        static inline_workers workers;
        g_workers = &workers;
    }
    static void TearDownTestSuite() {
        if (gl.window) {
            world_shutdown();
            headless_gl_close(gl);
        }
    }
};

TEST_P(DemoFixtures, TheReplayEndsInTheLiveWorldAndLooksAsStored) {
    ASSERT_TRUE(ready) << "no GL context or assets";
    const std::string name = GetParam();
    const fs::path demo = FIXTURES / (name + ".demo");
    const uint32_t live_crc = recorded_world_crc(FIXTURES / (name + ".txt"));
    ASSERT_NE(live_crc, 0u) << "the recorder's text file has no world_crc32";
    const std::vector<picture> pictures = read_pictures(FIXTURES / (name + ".pictures"));
    effects_seed(1);
    game.spread = 1;

    char why[DEMO_PLAY_WHY_SIZE] = "";
    ASSERT_TRUE(main_play_demo(demo.string().c_str(), why, sizeof why)) << why;
    demo_playback& p = main_demo_playback();
    ASSERT_EQ(p.damage, demo_damage::NONE);
    for (size_t i = 0; i < pictures.size(); i++) {
        const picture& pic = pictures[i];
        SCOPED_TRACE("picture " + std::to_string(i) + " at " + std::to_string(pic.time) + " s, " + pic.camera);
        while (p.position < pic.time && !demo_play_at_end(p))
            frame(FRAME);
        // The viewer's camera, then a second of the camera alone while the demo waits.
        p.paused = true;
        camera.follow_player = demo_client_first_player();
        camera.follow_distance = 0.0f;
        if (pic.camera == "free") {
            camera.mode = CAMERA_FREE;
            camera.follow_attached = false;
            camera.position = glm::vec3(pic.x, pic.height, pic.z);
            camera.yaw = pic.yaw;
            camera.pitch = pic.pitch;
            camera.free_step = glm::vec3(0.0f);
        } else {
            camera.mode = pic.camera == "eyes" ? CAMERA_FREE : CAMERA_THIRD_PERSON;
            camera.follow_attached = pic.camera == "eyes";
            camera.pitch = 1.9f;
        }
        for (int f = 0; f < 60; f++)
            frame(FRAME);
        // For a person: the frame as the player sees it, timeline and all. For
        // the comparison: the same without the overlay, whose looks change
        // with the HUD's and are checked by the overlay's own tests.
        std::vector<uint8_t> rgba;
        shrunk_frame(rgba);
        const std::string stored_name = name + "-" + std::to_string(i) + ".png";
        headless_gl_save_artefact(rgba, W, H, ("demo_" + stored_name).c_str(), true);
        window_key_set(INGAME_ACTION_HIDE_HUD, true);
        const std::vector<uint8_t> got = shrunk_frame(rgba);
        window_key_set(INGAME_ACTION_HIDE_HUD, false);
        if (blessing()) {
            ASSERT_EQ(lodepng::encode((FIXTURES / stored_name).string(), got, SW, SH, LCT_RGB), 0u);
        } else {
            std::vector<uint8_t> stored;
            unsigned sw = 0, sh = 0;
            ASSERT_EQ(lodepng::decode(stored, sw, sh, (FIXTURES / stored_name).string(), LCT_RGB), 0u) << stored_name;
            ASSERT_EQ(sw, static_cast<unsigned>(SW));
            ASSERT_EQ(sh, static_cast<unsigned>(SH));
            int off = 0, worst = 0;
            for (size_t k = 0; k < got.size(); k++) {
                const int d = std::abs(static_cast<int>(got[k]) - static_cast<int>(stored[k]));
                worst = std::max(worst, d);
                off += d > TOLERANCE ? 1 : 0;
            }
            EXPECT_EQ(off, 0) << "channels of 4 x 4 means more than " << TOLERANCE << " off, the worst by " << worst;
        }
        p.paused = false;
    }
    // The rest of the game, and then the world as the live client had it.
    while (!demo_play_at_end(p))
        frame(FRAME);
    g_workers->settle();
    std::vector<uint8_t> vxl;
    {
        std::shared_lock<std::shared_mutex> read(map_lock);
        map_encode(&map_store, &vxl);
    }
    const uint32_t replayed = static_cast<uint32_t>(libdeflate_crc32(0, vxl.data(), vxl.size()));
    EXPECT_EQ(replayed, live_crc) << std::hex << "replayed world " << replayed << ", live " << live_crc;
    main_leave_demo();
}

std::vector<std::string> fixture_names() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& e : fs::directory_iterator(FIXTURES, error))
        if (e.path().extension() == ".demo")
            names.push_back(e.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

INSTANTIATE_TEST_SUITE_P(Recorded, DemoFixtures, testing::ValuesIn(fixture_names()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string id = info.param;
                             for (char& c : id)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return id;
                         });

}  // namespace
