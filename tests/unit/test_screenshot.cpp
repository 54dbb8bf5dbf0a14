/*
 * Exercises picture and map export: turning bottom-up pixels into an opaque top-down image,
 * encoding it as PNG, naming files from a timestamp, and saving the map. The picture tests work in
 * memory and use lodepng as an independent decoder to prove a round trip. The export test works on
 * the global map_store and match state inside a temporary working directory, then rebuilds a
 * second map from the written file and compares a block. That test reads the file name out of the
 * chat line, so the wording of the confirmation is part of what it checks.
 */
#include "world/map.h"
#include "client_match.h"
#include "sim/gamestate.h"
#include "screens/screenshot.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include "test_platform.h"

#include <cstdio>
#include <filesystem>
#include <cstring>
#include <string>

namespace {

TEST(Screenshot, RowsReversedAndOpaque) {
    // 2 x 3 image, bottom row first, with assorted alpha.
    const uint8_t bottom_up[] = {
        1, 2, 3, 0,    4, 5, 6, 7,      // bottom row
        10, 11, 12, 13, 14, 15, 16, 17, // middle
        20, 21, 22, 200, 23, 24, 25, 255,  // top
    };
    std::vector<uint8_t> out;
    // The output starts empty and the call has to size it: 2 x 3 pixels of 4 bytes make 24. Alpha
    // is overwritten whatever it was, so 0, 7 and 200 all come out as 255.
    screenshot_flip_opaque(bottom_up, 2, 3, out);
    const uint8_t expected[] = {
        20, 21, 22, 255, 23, 24, 25, 255,
        10, 11, 12, 255, 14, 15, 16, 255,
        1, 2, 3, 255,  4, 5, 6, 255,
    };
    ASSERT_EQ(out.size(), sizeof expected);
    EXPECT_EQ(memcmp(out.data(), expected, sizeof expected), 0);
}

TEST(Screenshot, EncodedPicturesDecodeToTheSamePixels) {
    // Opaque pictures of sizes whose rows are not whole words, of noise
    // (compresses badly) and flat (compresses to almost nothing).
    for (int flat = 0; flat < 2; flat++)
        for (const auto& [w, h] : {std::pair{1, 1}, std::pair{7, 3}, std::pair{320, 241}}) {
            std::vector<uint8_t> rgba(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
            uint32_t x = 0x9E3779B9u;
            for (size_t i = 0; i < rgba.size(); i++) {
                // A fixed-seed xorshift gives the same noise on each run, so a failure can be
                // repeated.
                x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                rgba[i] = i % 4 == 3 ? 255 : flat ? 90 : static_cast<uint8_t>(x);
            }
            std::vector<unsigned char> png;
            ASSERT_TRUE(screenshot_encode_png(rgba, w, h, png));
            std::vector<unsigned char> back;
            unsigned bw = 0, bh = 0;
            ASSERT_EQ(lodepng::decode(back, bw, bh, png), 0u) << w << "x" << h;
            EXPECT_EQ(bw, static_cast<unsigned>(w));
            EXPECT_EQ(bh, static_cast<unsigned>(h));
            EXPECT_TRUE(back == rgba) << w << "x" << h << (flat ? " flat" : " noise");
        }
}

TEST(Screenshot, FileNamesFollowTheClock) {
    test_set_env("TZ", "UTC");
    // The new TZ takes effect for local time through tzset, so this has to come before the names
    // are made.
    tzset();
    char name[128];
    screenshot_file_name(1714566896, name, sizeof name);  // 2024-05-01 12:34:56 UTC
    EXPECT_STREQ(name, "screenshots/2024-05-01_12-34-56.png");
    map_save_file_name(1714566896, name, sizeof name);
    EXPECT_STREQ(name, "vxl/1714566896.vxl");
}

TEST(Screenshot, MapExportWritesTheMapAndConfirms) {
    const std::string dir = test_make_temp_dir("tessarock-export");
    ASSERT_FALSE(dir.empty());
    const std::string cwd = test_current_dir();
    ASSERT_TRUE(test_change_dir(dir));
    // The save uses a path relative to the working directory, hence the folder inside the
    // temporary one.
    std::filesystem::create_directory("vxl");
    map_free(&map_store);
    ASSERT_EQ(map_create(&map_store, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0), 1);
    map_set(&map_store, 10, 20, 30, 0x123456);
    gamestate_reset();
    time_t before = time(nullptr);
    map_save();
    std::string line = match.chat.text[1];
    ASSERT_EQ(line.rfind("Saved map as vxl/", 0), 0u) << line;
    EXPECT_EQ(match.chat.color[1], SCREENSHOT_CHAT_COLOR);
    std::string path = line.substr(strlen("Saved map as "));
    // Skips the four characters of "vxl/"; stol then stops at the dot before the extension.
    long stamp = std::stol(path.substr(4));
    EXPECT_GE(stamp, long(before));
    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        bytes.insert(bytes.end(), buf, buf + n);
    fclose(f);
    voxel_map back;
    ASSERT_EQ(map_create(&back, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, bytes.data(), bytes.size()), 1);
    EXPECT_TRUE(map_is_solid(&back, 10, 20, 30));
    // The mask leaves the top byte out of the comparison, as only the low 24 bits were chosen
    // here.
    EXPECT_EQ(map_get_color(&back, 10, 20, 30) & 0xFFFFFF, 0x123456u);
    ASSERT_TRUE(test_change_dir(cwd));
    test_remove_all(dir);
}

}  // namespace
