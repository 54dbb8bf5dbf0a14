// Demos with the real client binary, as a player makes and watches them: a
// game against our server with record_demos = 1 leaves a demo (and its text
// file) in demos/, with the "REC" mark on screen while it records; the client
// started with --demo plays it with the timeline over it and sends nothing at
// all while it does; a cut file plays to the cut and then says so in a
// window; a file of another format version is refused with a message and no
// crash. Runs under scripts/headless.sh: its own network namespace, where the
// kernel's counters of datagrams and segments sent are the client's alone
// once the server has stopped.
#include "../../tools/mapgen/mapgen.h"

#include "client_process.h"
#include "demo_files.h"
#include "protocol/demo_file.h"
#include "server_process.h"
#include "world/map.h"

#include <gtest/gtest.h>

#include <lodepng.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace client_process;

// Nothing answers on port 1: the browser's fetches fail at once, inside the namespace.
const std::string NO_LIST = "serverlist_host = 127.0.0.1:1\nweb_host = 127.0.0.1:1\nlan_broadcast = 127.0.0.1\n";

// Datagrams and segments this network namespace has sent so far.
long long sent_by_namespace() {
    std::ifstream snmp("/proc/net/snmp");
    std::string line, names;
    long long total = 0;
    while (std::getline(snmp, line)) {
        const bool udp = line.rfind("Udp:", 0) == 0, tcp = line.rfind("Tcp:", 0) == 0;
        if (!udp && !tcp)
            continue;
        if (names.empty() || names.substr(0, 4) != line.substr(0, 4)) {
            names = line;  // the header line of the two
            continue;
        }
        std::istringstream n(names), v(line);
        std::string name, value;
        while (n >> name && v >> value)
            if (name == "OutDatagrams" || name == "OutSegs")
                total += std::stoll(value);
        names.clear();
    }
    return total;
}

// The demo's records whole so far: the file is written as the game goes.
float recorded_seconds(const fs::path& demo) {
    const demo_read_back got = demo_read_all(read_file_bytes(demo));
    return got.times.empty() ? 0.0f : got.times.back();
}

struct Shot {
    std::vector<uint8_t> rgba;
    unsigned w = 0, h = 0;
};

// F5, and the picture once the client has written it.
Shot screenshot(Client& c, const char* artefact) {
    const size_t before = c.files_in("screenshots").size();
    Shot s;
    EXPECT_TRUE(c.key("F5"));
    EXPECT_TRUE(wait_until([&] { return c.files_in("screenshots").size() > before; })) << c.text();
    // Written whole before its name shows? A PNG that does not decode yet is read again.
    EXPECT_TRUE(wait_until([&] {
        for (const fs::path& p : c.files_in("screenshots"))
            if (lodepng::decode(s.rgba, s.w, s.h, p.string()) == 0 && s.w > 0) {
                fs::remove(p);
                return true;
            }
        return false;
    })) << c.text();
    save_picture(s.rgba, static_cast<int>(s.w), static_cast<int>(s.h), artefact);
    return s;
}

bool red(const uint8_t* p) { return p[0] > 200 && p[1] < 60 && p[2] < 60; }
bool bar_yellow(const uint8_t* p) { return p[0] > 220 && p[1] > 220 && p[2] < 100; }
bool window_dark(const uint8_t* p) { return p[0] < 60 && p[1] < 60 && p[2] < 60; }

struct DemoE2E : testing::Test {
    static void write_arena(const fs::path& path) {
        voxel_map arena;
        ASSERT_TRUE(mapgen_arena(&arena, 1));
        ASSERT_GT(map_write_file(&arena, path.string().c_str()), 0u);
        map_free(&arena);
    }
    static fs::path only_demo(const Client& c) {
        for (const fs::path& p : c.files_in("demos"))
            if (p.extension() == ".demo")
                return p;
        return {};
    }
};

TEST_F(DemoE2E, AGameRecordedWithTheSettingPlaysBackAndNothingIsSent) {
    Client c;
    write_arena(c.dir / "arena.vxl");
    ServerProcess server;
    ASSERT_TRUE(server.start({"--port", "0", "--map", (c.dir / "arena.vxl").string(), "--bots", "4"}));
    c.write_config("[client]\nvsync = 30\nrecord_demos = 1\n" + NO_LIST);
    ASSERT_TRUE(c.start({"-" + server.address()}));
    ASSERT_TRUE(c.wait_for("Recording demos/")) << c.text();
    ASSERT_TRUE(c.find_window()) << c.text();
    fs::path demo;
    ASSERT_TRUE(wait_until([&] { return !(demo = only_demo(c)).empty() && recorded_seconds(demo) >= 3.0f; }))
        << c.text();
    const Shot rec = screenshot(c, "demo_recording.png");
    // The mark at the top left: a red dot and "REC".
    EXPECT_GT(count_pixels(rec.rgba, static_cast<int>(rec.w), 0, 0, 60, 25, red), 30) << "no REC mark";
    EXPECT_EQ(c.stop(), 0) << c.text();
    EXPECT_NE(c.text().find("Demo saved as demos/"), std::string::npos) << c.text();
    server.stop();

    const std::string note = read_file(fs::path(demo).replace_extension(".txt"));
    EXPECT_NE(note.find("server = " + server.address() + "\n"), std::string::npos) << note;
    EXPECT_NE(note.find("map = arena\n"), std::string::npos) << note;
    EXPECT_NE(note.find("world_crc32 = "), std::string::npos) << note;

    // Played back by a client that only reads the file.
    const long long before = sent_by_namespace();
    const std::string relative = "demos/" + demo.filename().string();
    const size_t from = 0;  // a new run starts a new output file
    ASSERT_TRUE(c.start({"--demo", relative}));
    ASSERT_TRUE(c.wait_for("Playing demo " + relative, from)) << c.text();
    ASSERT_TRUE(c.find_window()) << c.text();
    const Shot play = screenshot(c, "demo_playback.png");
    // The timeline's played part, yellow, across the top.
    EXPECT_GT(count_pixels(play.rgba, static_cast<int>(play.w), 170, 40, 630, 52, bar_yellow), 10) << "no timeline";
    EXPECT_EQ(sent_by_namespace(), before) << "the playback sent something";
    EXPECT_EQ(c.text().find("Connecting to", from), std::string::npos) << c.text();
    ASSERT_TRUE(c.key("Escape"));
    EXPECT_TRUE(c.wait_for("Demo closed", from)) << c.text();
    EXPECT_EQ(c.stop(), 0) << c.text();
}

TEST_F(DemoE2E, ACutFilePlaysToTheCutAndSaysSo) {
    Client c;
    c.write_config("[client]\nvsync = 30\n" + NO_LIST);
    // The fixture game, cut in the middle of a record half way through.
    std::ifstream in(fs::path(TESSAROCK_SOURCE_DIR) / "tests" / "demos" / "arena_bots.demo", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(bytes.size(), 1000u);
    bytes.resize(bytes.size() / 2);
    std::ofstream(c.dir / "cut.demo", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

    ASSERT_TRUE(c.start({"--demo", "cut.demo"}));
    ASSERT_TRUE(c.wait_for("damaged at its end")) << c.text();
    ASSERT_TRUE(c.find_window()) << c.text();
    for (int i = 0; i < 6; i++)  // a minute forward: past the cut, which ends the demo
        ASSERT_TRUE(c.key("Right"));
    const Shot s = screenshot(c, "demo_damaged.png");
    const int w = static_cast<int>(s.w), h = static_cast<int>(s.h);
    // The window: dark in the middle of the screen, a red line along its top.
    EXPECT_GT(count_pixels(s.rgba, w, w / 2 - 150, h / 2 - 20, w / 2 + 150, h / 2 + 20, window_dark), 6000);
    EXPECT_GT(count_pixels(s.rgba, w, w / 2 - 150, h / 2 - 60, w / 2 + 150, h / 2 - 50, red), 300);
    EXPECT_EQ(c.stop(), 0) << c.text();
}

TEST_F(DemoE2E, AnotherFormatVersionIsRefusedWithAMessage) {
    Client c;
    c.write_config("[client]\nvsync = 30\n" + NO_LIST);
    const char other[] = {2, 3, 0, 0, 0, 0, 2, 0, 17, 0};
    std::ofstream(c.dir / "future.demo", std::ios::binary).write(other, sizeof other);
    ASSERT_TRUE(c.start({"--demo", "future.demo"}));
    ASSERT_TRUE(c.wait_for("Error: cannot play the demo future.demo: it is a demo of format version 2")) << c.text();
    ASSERT_TRUE(c.find_window()) << c.text();
    screenshot(c, "demo_refused.png");
    EXPECT_TRUE(c.alive());
    EXPECT_EQ(c.stop(), 0) << c.text();
}

}  // namespace
