// The sound module with no audio device at all: start-up goes on silently
// without reading a single WAV file, and every call is a no-op.
#include "view/sound.h"
#include "client_players.h"
#include "client_camera.h"
#include "client_match.h"

#include "core/config.h"
#include "core/log.h"
#include "sim/gamestate.h"
#include "world/player.h"
#include "sim/player_physics.h"

#include <gtest/gtest.h>

#include "test_files.h"
#include "test_platform.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// OpenAL reads its driver list once, on first use: no driver by that name, no device.
const bool g_no_driver = test_set_env("ALSOFT_DRIVERS", "tessarock-no-such-driver");

float fixed_clock() { return 1.0f; }

TEST(SoundWithoutDevice, EverythingIsANoOp) {
    ASSERT_TRUE(g_no_driver);
    gamestate_use_clock(fixed_clock);
    // A directory without "wav/": any attempt to load would be fatal.
    const std::string dir = test_make_temp_dir("tessarock-nosound");
    ASSERT_FALSE(dir.empty());
    ASSERT_TRUE(test_change_dir(dir));

    FILE* log = test_tmpfile();
    ASSERT_NE(log, nullptr);
    log_set_console(log, false);
    sound_init();
    log_set_console(nullptr, false);
    EXPECT_FALSE(sound_on());
    EXPECT_NE(read_all(log).find("Could not open sound device!"), std::string::npos);
    std::fclose(log);

    for (const sound_file& f : sound_files) {
        SCOPED_TRACE(f.path);
        EXPECT_EQ(sound_get(f.id).buffer, 0u);
        EXPECT_EQ(sound_get(f.id).max, 0.0f);
    }
    sound s{};
    sound_load(s, "wav/none_such.wav", 32);  // skipped, not fatal
    EXPECT_EQ(s.buffer, 0u);
    EXPECT_EQ(s.max, 0.0f);

    game.players[3].connected = 1;
    sound_create(false, sound_get(sound_id::EXPLODE), -1, 1, 2, 3);
    sound_create_local(sound_get(sound_id::BEEP1));
    sound_create_player(sound_get(sound_id::FOOTSTEP1), game.players[3], 3);
    player_sound_list list{};
    list.events[0] = {player_sound::JUMP, player_sound_mode::AT, 3, {1, 2, 3}};
    list.count = 1;
    sound_play_player_sounds(list);
    sound_play_gamestate(gamestate_sound::INTRO);
    sound_update();
    sound_volume(5);
    EXPECT_EQ(sound_playing_count(), 0u);

    // The volume keys still change the setting and say so.
    settings.volume = 4;
    EXPECT_EQ(sound_volume_step(+1), 5);
    EXPECT_EQ(settings.volume, 5);
    EXPECT_STREQ(match.chat.text[1], "Volume: 5");

    test_remove_all(dir);
}

}  // namespace
