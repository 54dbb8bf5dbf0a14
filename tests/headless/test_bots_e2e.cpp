// A match of bots in the real local server (a child process on a game clock
// that runs four times as fast, so that 60 s of server time pass in about
// 15 s and a slow machine only stretches them), watched by one real client:
//  - the client's own network, game-state and movement modules in this
//    process, which must see the bots move and shoot, kills and chat, and
//    log no protocol warning, while the server logs none either and keeps
//    its path searches within their budget per tick;
//  - the client program itself, joined to a team, which takes screenshots
//    of the fight around it (kept under build/artefacts for people to look at).
// Runs inside the private network namespace and X server of scripts/headless.sh.
#include "app/main.h"
#include "client_players.h"
#include "client_camera.h"
#include "client_match.h"
#include "view/chunk.h"
#include "client_process.h"
#include "screens/hud.h"
#include "test_screens.h"
#include "core/log.h"
#include "world/map.h"
#include "sim/gamestate.h"
#include "network/handlers.h"
#include "network/map_transfer.h"
#include "network/network.h"
#include "world/player.h"
#include "sim/player_physics.h"
#include "view/camera.h"
#include "server_process.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "log_capture.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

double now_s() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The server's figure line for the given second of server time, once logged.
bool server_reached(const ServerProcess& srv, int seconds, std::string* line = nullptr) {
    const std::string log = srv.log();
    const std::string key = "bots: " + std::to_string(seconds) + " s of server time";
    const size_t at = log.find(key);
    if (at == std::string::npos)
        return false;
    if (line)
        *line = log.substr(at, log.find('\n', at) - at);
    return true;
}

std::vector<std::string> warnings(const std::string& log) {
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = log.find("WARN", at)) != std::string::npos) {
        const size_t start = log.rfind('\n', at) + 1;
        out.push_back(log.substr(start, log.find('\n', at) - start));
        at += 4;
    }
    return out;
}

constexpr int BOTS = 16;
constexpr double DEADLINE = 600.0;   // wall seconds for 60 s of server time, however slow the machine

}  // namespace

// The client's modules in this process, working in a fresh directory (its map cache).
struct ClientModules {
    fs::path old_dir, dir;
    ClientModules() {
        EXPECT_EQ(glfwInit(), GLFW_TRUE);   // the program clock
        old_dir = fs::current_path();
        char tmpl[] = "/tmp/tessarock_bots_e2e_XXXXXX";
        EXPECT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        fs::current_path(dir);
        fs::create_directory("cache");
        channel_create(chunk_queue, CHUNK_QUEUE_CAPACITY);   // as start-up makes it; nobody meshes here
        network_init();
        main_wire_packets();
        main_wire_events();
        test_screens::install();
        hud_set_current(&test_screens::ingame);
    }
    ~ClientModules() {
        network_disconnect();
        fs::current_path(old_dir);
        std::error_code ignored;
        fs::remove_all(dir, ignored);
        glfwTerminate();
    }
};

TEST(BotsEndToEnd, AClientSeesAMatchOfSixteenBots) {
    ClientModules client;
    const fs::path& dir = client.dir;

    ServerProcess srv;
    ASSERT_TRUE(srv.start({"--port", "0", "--seed", "1", "--bots", std::to_string(BOTS), "--bot-skill", "2",
                           "--time-scale", "4", "--respawn", "3"},
                          (dir / "server.log").string()));
    LogCapture client_log;
    ASSERT_TRUE(network_connect(srv.address().c_str()));

    // What the client sees, sampled as its frame loop would run.
    std::array<float, 32> first_x{}, first_y{}, farthest{};
    std::array<bool, 32> seen{}, fired{};
    int kill_lines = 0, bot_chat_lines = 0;
    float last_kill_time = -1, last_chat_time = -1;
    double tick_at = now_s(), end = now_s() + DEADLINE;
    while (!server_reached(srv, 60) && now_s() < end) {
        if (!network_update())
            break;
        chunk_job job;
        while (channel_try_take(chunk_queue, job)) {
        }
        // The fixed 60 Hz steps of every remote player, as the client moves them between updates.
        while (tick_at + PLAYER_TICK <= now_s()) {
            tick_at += PLAYER_TICK;
            player_physics_tick_at(camera_sim_world(), static_cast<float>(tick_at), nullptr);
        }
        for (int i = 0; i < BOTS; i++) {
            const Player& p = game.players[i];
            if (!p.connected || !p.alive)
                continue;
            if (!seen[i]) {
                seen[i] = true;
                first_x[i] = p.pos[0];
                first_y[i] = p.pos[2];
            }
            farthest[i] = std::max(farthest[i], std::hypot(p.pos[0] - first_x[i], p.pos[2] - first_y[i]));
            fired[i] = fired[i] || (p.held_tool == TOOL_GUN && (p.weapon_input & WEAPON_INPUT_PRIMARY));
        }
        // New rows at the top of the kill feed and the chat.
        if (match.killfeed.time[1] != last_kill_time && match.killfeed.text[1][0]) {
            last_kill_time = match.killfeed.time[1];
            kill_lines++;
        }
        if (match.chat.time[1] != last_chat_time && match.chat.text[1][0]) {
            last_chat_time = match.chat.time[1];
            bot_chat_lines += std::strncmp(match.chat.text[1], "Bot ", 4) == 0 &&
                              std::strstr(match.chat.text[1], "): ") != nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    std::string figures;
    ASSERT_TRUE(server_reached(srv, 60, &figures)) << "the server did not play 60 s within the deadline\n" << srv.log();
    std::printf("%s\n", figures.c_str());

    int present = 0, walked = 0, shooting = 0;
    for (int i = 0; i < BOTS; i++) {
        present += game.players[i].connected;
        walked += farthest[i] > 20.0f;
        shooting += fired[i];
    }
    std::printf("client saw %d bots, %d walked 20+ blocks, %d with the trigger down, %d kill-feed lines, %d bot chat lines\n",
                present, walked, shooting, kill_lines, bot_chat_lines);
    EXPECT_EQ(present, BOTS);
    EXPECT_GE(walked, BOTS / 2) << "bots that moved 20 blocks or more";
    EXPECT_GE(shooting, 2) << "bots seen with the trigger down";
    EXPECT_GE(kill_lines, 1);
    EXPECT_GE(bot_chat_lines, 1);
    for (const std::string& w : warnings(client_log.text()))
        ADD_FAILURE() << "client: " << w;
    for (const std::string& w : warnings(srv.log()))
        ADD_FAILURE() << "server: " << w;
    // The tick's budget: path searches share a fixed number of expansions per
    // step (how long a step took depends on the machine and is only reported).
    std::smatch m;
    ASSERT_TRUE(std::regex_search(figures, m, std::regex("path search at most (\\d+) of (\\d+) nodes")));
    EXPECT_LE(std::stoi(m[1]), std::stoi(m[2]));

}

TEST(BotsEndToEnd, PictureOfAFightFromTheRealClient) {
    using namespace client_process;
    ServerProcess srv;
    const fs::path server_log = fs::temp_directory_path() / ("tessarock_bots_picture_" + std::to_string(getpid()) + ".log");
    ASSERT_TRUE(srv.start({"--port", "0", "--seed", "1", "--bots", "12", "--bot-skill", "2", "--time-scale", "3",
                           "--respawn", "3"},
                          server_log.string()));
    Client c;
    c.write_config("[client]\nvsync = 30\nxres = 800\nyres = 600\nname = watcher\n");
    ASSERT_TRUE(c.start({"-vxw://127.0.0.1:" + std::to_string(srv.port)}));
    ASSERT_TRUE(c.find_window()) << c.text();
    // The map is in once the team menu's state data has arrived: then join
    // the second team with the rifle, as a person would. Its end of this map
    // is open ground, where the first team's attackers meet its defenders.
    ASSERT_TRUE(c.wait_for("joined the")) << c.text();
    ASSERT_TRUE(c.wait_for("successful")) << c.text();  // in the game: the connection's first phase is over
    ASSERT_TRUE(wait_until([&] { return srv.log().find("runs client") != std::string::npos; })) << srv.log();
    size_t mark = c.mark();
    ASSERT_TRUE(c.key("2"));
    ASSERT_TRUE(c.key("1"));
    ASSERT_TRUE(c.wait_for("watcher joined the", mark)) << c.text();
    // Pictures after the kills the bots talk about, once the attackers have
    // had the time to cross the map.
    ASSERT_TRUE(wait_until([&] { return server_reached(srv, 50); }, 300)) << srv.log();
    int pictures = 0;
    for (int i = 0; i < 5; i++) {
        mark = c.mark();
        if (!c.wait_for("): ", mark))
            break;   // no more chat before the deadline: keep what we have
        // A picture's name has whole seconds: the one before goes to the
        // artefacts first, so that a second picture in the same second is new.
        for (const fs::path& shot : c.files_in("screenshots")) {
            fs::copy_file(shot, artefact_path("bots_fight_" + std::to_string(pictures) + ".png"),
                          fs::copy_options::overwrite_existing);
            fs::remove(shot);
        }
        ASSERT_TRUE(c.key("F5"));
        ASSERT_TRUE(wait_until([&] { return !c.files_in("screenshots").empty(); })) << c.text();
        pictures++;
    }
    ASSERT_GE(pictures, 1) << c.text();
    EXPECT_EQ(c.stop(), 0) << c.text();
    for (const fs::path& shot : c.files_in("screenshots"))
        fs::copy_file(shot, artefact_path("bots_fight_" + std::to_string(pictures) + ".png"),
                      fs::copy_options::overwrite_existing);
    const std::string out = c.text();
    EXPECT_NE(out.find("Bot "), std::string::npos);
    for (const std::string& w : warnings(out))
        ADD_FAILURE() << "client: " << w;
    for (const std::string& w : warnings(srv.log()))
        ADD_FAILURE() << "server: " << w;
    srv.stop();
    fs::remove(server_log);
}
