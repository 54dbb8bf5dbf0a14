// The real client binary driven through the X server like a player would:
// the global file keys write their files from whatever screen is active.
// Runs under scripts/headless.sh (private network namespace, own Xvfb display).
#include <gtest/gtest.h>

#include "client_process.h"

#include <lodepng.h>

namespace {

using namespace client_process;

TEST(ClientKeys, ScreenshotAndMapExportKeysWriteTheirFiles) {
    Client c;
    c.write_config("[client]\nvsync = 30\nxres = 640\nyres = 480\n");
    ASSERT_TRUE(c.start());
    ASSERT_TRUE(c.wait_for("Version: ")) << c.text();
    ASSERT_TRUE(c.find_window()) << c.text();

    ASSERT_TRUE(c.key("F5"));
    ASSERT_TRUE(wait_until([&] { return !c.files_in("screenshots").empty(); })) << c.text();
    ASSERT_TRUE(c.key("F9"));
    ASSERT_TRUE(wait_until([&] { return !c.files_in("vxl").empty(); })) << c.text();
    EXPECT_EQ(c.stop(), 0) << c.text();

    // The picture is the window's size; the map file ends where the writer
    // finished (the client has exited, so both files are complete).
    std::vector<unsigned char> pixels;
    unsigned w = 0, h = 0;
    fs::path shot = c.files_in("screenshots").front();
    ASSERT_EQ(lodepng::decode(pixels, w, h, shot.string()), 0u) << shot;
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 480u);
    fs::path map = c.files_in("vxl").front();
    EXPECT_EQ(map.extension(), ".vxl");
    EXPECT_GT(fs::file_size(map), 512u * 512u * 4u) << "every column of the map is written";
}

}  // namespace
