// The Windows package end to end, under wine: the zip holds what a player
// needs; the Windows client (unpacked from it) joins our native local server,
// opens its sound device, picks a team and a gun, fires at a scripted player
// and draws the game; the native client joins the Windows server, which also
// serves its list. Run by the Windows stage of scripts/test.sh, which builds
// the package and a wine prefix and names them in TESSAROCK_WINDOWS_ZIP and
// WINEPREFIX; the native stage leaves this test out (label "windows").
// Runs under scripts/headless.sh (private network namespace, own Xvfb display):
// wine and everything it starts stay on loopback.
#include "client_process.h"
#include "client_screen.h"
#include "network/http.h"
#include "sim/weapon.h"
#include "scripted_player.h"
#include "server_and_target.h"
#include "server_process.h"
#include "test_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using client_process::Client;
using client_process::fs::path;
using scripted::until;

constexpr int SURFACE = 40;  // wire z of the ground's top block everywhere
using client_screen::H;
using client_screen::kill_feed_red;
using client_screen::W;
const std::string WINE_RUN = std::string(TESSAROCK_SOURCE_DIR) + "/scripts/wine-run.sh";

// The ground's top colour (0x336699, a dark blue, lit and fogged by the view)
// and the sky, the server's default fog (a light cyan).
bool ground(const uint8_t* p) { return p[2] > p[0] + 40 && p[1] < 160; }
bool sky(const uint8_t* p) { return p[1] > 200 && p[2] > 200; }

// The package, unpacked once for the whole suite.
class WindowsEndToEnd : public ::testing::Test {
protected:
    static inline path zip, unpacked;
    static inline std::vector<std::string> entries;

    static void SetUpTestSuite() {
        enet_initialize();
        const char* z = std::getenv("TESSAROCK_WINDOWS_ZIP");
        const char* prefix = std::getenv("WINEPREFIX");
        ASSERT_TRUE(z && *z && prefix && *prefix)
            << "TESSAROCK_WINDOWS_ZIP and WINEPREFIX name the package and the wine prefix (scripts/test.sh)";
        zip = z;
        unpacked = test_make_temp_dir("tessarock-windows-e2e");
        ASSERT_FALSE(unpacked.empty());
        std::string listing;
        ASSERT_EQ(client_process::run_program({"unzip", "-Z1", zip.string()}, &listing), 0);
        std::istringstream lines(listing);
        for (std::string line; std::getline(lines, line);)
            entries.push_back(line);
        ASSERT_EQ(client_process::run_program({"unzip", "-q", zip.string(), "-d", unpacked.string()}), 0);
    }
    static void TearDownTestSuite() {
        // wine's own services end with the prefix's server.
        client_process::run_program({"wineserver", "-k"});
        test_remove_all(unpacked.string());
        enet_deinitialize();
    }
    static path package() { return unpacked / "tessarock"; }
    static bool listed(const std::string& entry) {
        return std::find(entries.begin(), entries.end(), entry) != entries.end();
    }
};

TEST_F(WindowsEndToEnd, ThePackageHoldsTheProgramsAssetsAndEveryLicence) {
    for (const char* file : {"tessarock.exe", "tessarock-server.exe", "OpenAL32.dll", "config.ini", "play.bat",
                             "README.txt", "fonts/Fixedsys.ttf", "fonts/Terminal.ttf", "png/splash.png",
                             "kv6/playerhead.kv6", "wav/intro.wav"})
        EXPECT_TRUE(listed(std::string("tessarock/") + file)) << file;
    // The generated assets are the native generator's bytes.
    for (const char* asset : {"config.ini", "png/splash.png", "kv6/semi.kv6", "wav/semishoot.wav"})
        EXPECT_EQ(client_process::read_file(package() / asset),
                  client_process::read_file(path(TESSAROCK_ASSET_DIR) / asset))
            << asset;
    // Every library linked in, and the fonts, with their terms.
    for (const char* licence : {"enet", "glew", "glfw3", "glm", "libdeflate", "libinih", "libstb", "lodepng",
                                "nlohmann-json3", "openal-soft", "fonts-terminus", "fonts-dejavu-core"})
        EXPECT_TRUE(listed(std::string("tessarock/licences/") + licence + ".txt")) << licence;
    // Nothing outside the one folder.
    for (const std::string& e : entries)
        EXPECT_EQ(e.rfind("tessarock/", 0), 0u) << e;
    // Texts a Windows editor shows as lines.
    const std::string bat = client_process::read_file(package() / "play.bat");
    EXPECT_NE(bat.find("\r\n"), std::string::npos);
    EXPECT_EQ(bat.find("\r\r"), std::string::npos);
}

TEST_F(WindowsEndToEnd, TheWindowsClientJoinsFiresAndDrawsTheGame) {
    ServerProcess srv;
    scripted::Player target;
    ASSERT_TRUE(start_server_and_target(srv, target, "test_windows_e2e", SURFACE));

    // The Windows client, as unpacked; its sound goes to a file through
    // OpenAL's wave output, so that what it opened and played can be checked.
    Client c;
    c.program = {WINE_RUN, (package() / "tessarock.exe").string()};
    client_screen::Audio audio;
    c.write_config("[client]\nname = Windows\nvsync = 60\nxres = 800\nyres = 600\nshow_news = 0\n");
    ASSERT_TRUE(client_screen::start_recording_sound(c, audio, {"-" + srv.address()}));
    ASSERT_TRUE(until(target, [&] { return c.text().find("Connection to") != std::string::npos || !c.alive(); }))
        << c.text();
    EXPECT_NE(c.text().find("successful"), std::string::npos) << c.text();
    EXPECT_EQ(c.text().find("Could not open sound device"), std::string::npos) << c.text();
    ASSERT_TRUE(c.find_window()) << c.text();
    // It told the server which system it runs on.
    EXPECT_TRUE(until(target, [&] { return srv.log().find("Tessarock (Windows) ") != std::string::npos; }))
        << srv.log();

    // Team 0 (key 1 in the team menu), then the SMG (key 2 in the weapon menu).
    ASSERT_TRUE(until(target, [&] { return c.text().find("Target joined the Green team") != std::string::npos; }))
        << c.text();
    ASSERT_TRUE(c.key("1"));
    ASSERT_TRUE(c.key("2"));
    PacketCreatePlayer shooter{};
    ASSERT_TRUE(target.take<PacketCreatePlayer>(PACKET_ID_CREATE_PLAYER, shooter,
                                                 [&](const PacketCreatePlayer& p) { return p.player_id != target.id; }))
        << c.text();
    EXPECT_EQ(shooter.weapon, WEAPON_SMG);
    const int sid = shooter.player_id;
    auto chat_mark = [&](const char* text) {
        // Once the client logs the scripted player's line, every packet sent
        // before it has been handled by the client too.
        PacketChatMessage m{static_cast<uint8_t>(target.id), 0, ""};
        std::snprintf(m.text, sizeof m.text, "%s", text);
        target.send(m);
        return until(target, [&] { return c.text().find(text) != std::string::npos; });
    };

    // The scripted player stands six blocks ahead of the client's view (+x).
    target.send(PacketPositionData{shooter.x + 6.0f, shooter.y, shooter.z});
    target.send(PacketOrientationData{-1.0f, 0.0f, 0.0f});
    ASSERT_TRUE(chat_mark("in front")) << c.text();
    // Quiet first (the join's jingle has ended), so that what is heard next is the gun.
    const size_t second = 22050 * 2;
    ASSERT_TRUE(until(target, [&] {
        const size_t end = audio.size();
        return end > second && audio.loudest(end - second / 2, end) < 50;
    })) << "the client's audio never went quiet";
    const size_t quiet = audio.size();
    ASSERT_TRUE(c.button_down(client_process::BUTTON_LEFT));
    PacketKillAction kill{};
    EXPECT_TRUE(target.take<PacketKillAction>(PACKET_ID_KILL_ACTION, kill,
                                              [&](const PacketKillAction& k) { return k.victim_id == target.id; }))
        << c.text();
    ASSERT_TRUE(c.button_up(client_process::BUTTON_LEFT));
    EXPECT_EQ(kill.killer_id, sid);
    // Its own shots were played: the output grew past the quiet part with sound.
    EXPECT_TRUE(until(target, [&] { return audio.loudest(quiet, audio.size()) > 1000; }))
        << "the client's shots in its audio output";
    ASSERT_TRUE(chat_mark("killed")) << c.text();

    // The game drawn: ground below the horizon, sky above it, the kill in the feed.
    std::vector<uint8_t> picture;
    ASSERT_TRUE(client_screen::take(c, picture, [&](const auto& ready) { return until(target, ready); })) << c.text();
    client_process::save_picture(picture, W, H, "windows_e2e_game.png");
    EXPECT_GT(client_process::count_pixels(picture, W, 0, H * 3 / 4, W / 2, H - 40, ground), W * H / 16) << "the ground below the horizon";
    EXPECT_GT(client_process::count_pixels(picture, W, 0, 60, W / 2, H / 4, sky), W * H / 16) << "the sky above it";
    EXPECT_GT(client_process::count_pixels(picture, W, 0, 0, W / 2, 60, kill_feed_red), 10) << "the kill in the kill feed";
    // Closed as a player closes a window (Alt+F4: the system's close request),
    // the windowed program ends through its exit handler.
    ASSERT_TRUE(c.key("alt+F4"));
    EXPECT_EQ(c.wait_exit(), 0) << c.text();
    EXPECT_NE(c.text().find("Shutting down"), std::string::npos) << c.text();
}

TEST_F(WindowsEndToEnd, TheNativeClientJoinsTheWindowsServerAndReadsItsList) {
    ServerProcess srv;
    srv.program = {WINE_RUN, (package() / "tessarock-server.exe").string()};
    const std::string server_log = std::string(TESSAROCK_BINARY_DIR) + "/test_windows_e2e_windows_server.log";
    ASSERT_TRUE(srv.start({"--port", "0", "--seed", "3", "--http", "0", "--bots", "2"}, server_log)) << srv.log();

    // Its list over HTTP, from the port it logged.
    int http_port = 0;
    ASSERT_TRUE(client_process::wait_until([&] {
        const std::string log = srv.log();
        const size_t at = log.find("serverlist.json on 127.0.0.1:");
        return at != std::string::npos && std::sscanf(log.c_str() + at, "serverlist.json on 127.0.0.1:%d", &http_port) == 1;
    })) << srv.log();
    std::unique_ptr<http_request> list = http_get(("http://127.0.0.1:" + std::to_string(http_port) + "/").c_str());
    ASSERT_TRUE(list);
    ASSERT_TRUE(client_process::wait_until([&] { return http_process(*list) != HTTP_IN_PROGRESS; }));
    ASSERT_EQ(list->state, HTTP_SUCCESS);
    EXPECT_NE(std::string(list->body).find("\"identifier\":\"" + srv.address() + "\""), std::string::npos)
        << list->body;
    http_free(list);

    Client c;
    c.write_config("[client]\nname = Native\nvsync = 60\nxres = 800\nyres = 600\nshow_news = 0\n");
    ASSERT_TRUE(c.start({"-" + srv.address()}));
    ASSERT_TRUE(c.wait_for("Connection to " + srv.address() + " successful")) << c.text() << srv.log();
    ASSERT_TRUE(c.wait_for("joined the")) << c.text();  // the bots' teams, from the Windows server
    EXPECT_TRUE(client_process::wait_until([&] { return srv.log().find("Tessarock (Linux) ") != std::string::npos; }))
        << srv.log();
    EXPECT_EQ(c.stop(), 0) << c.text();
}

}  // namespace
