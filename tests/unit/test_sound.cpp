// The sound module on OpenAL's null output (CTest sets ALSOFT_DRIVERS=null):
// loading of the generated sounds, the sources that start, follow their player
// and are cleaned up, the listener and the volume. The pure decisions (placement,
// mixdown, which entry goes) are checked without a device.
#include "view/sound.h"
#include "client_players.h"
#include "client_camera.h"
#include "client_match.h"

#include "view/camera.h"
#include "core/config.h"
#include "sim/gamestate.h"
#include "world/player.h"
#include "sim/player_physics.h"
#include "core/wav.h"

#include <AL/al.h>
#include <gtest/gtest.h>

#include "test_platform.h"

#include <filesystem>
#include <cstdlib>
#include <fstream>

#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Returns the same time on each call, so code that reads the game state's clock sees no time pass
// during these tests.
float fixed_clock() { return 5.0f; }

// The device and the loaded sounds are set up once and shared by the tests of this fixture. What a
// test changes in the globals (hook, mute, volume, camera) carries over to the next one, so a test
// has to put back whatever could disturb others. Players are reset before each test and the source
// list is emptied after it.
class Sound : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        GTEST_FLAG_SET(death_test_style, "threadsafe");  // OpenAL runs its own mixer thread
        gamestate_use_clock(fixed_clock);
        ASSERT_TRUE(test_change_dir(TESSAROCK_ASSET_DIR));  // the sounds are read from "wav/..."
        // Volume leaves this same value behind at its end, so the other tests run at full listener
        // gain.
        settings.volume = 10;
        sound_init();
        ASSERT_TRUE(sound_on());
    }
    void SetUp() override {
        // A failed suite set-up does not stop googletest from running the tests. This fatal check
        // does: the body is skipped when SetUp fails, so no test calls OpenAL without a device.
        ASSERT_TRUE(sound_on());
        for (Player& p : game.players)
            p = Player{};
    }
    // Stops everything still playing. An entry moved into a deleted one's place
    // waits for the next update, so a full list empties within about log2(n) updates.
    void TearDown() override {
        // A local copy, because sound_update changes the list while entries are being removed.
        // Stopping a source does not take its entry off the list; the updates below do that.
        const std::vector<sound_source> playing = sound_playing();
        const unsigned n = static_cast<unsigned>(playing.size());
        for (const sound_source& s : playing)
            alSourceStop(s.source);
        // At most n + 1 updates, more than the halving needs. The bound keeps an entry that
        // refuses to go from hanging the run, and the check after the loop then reports it.
        for (unsigned i = 0; i <= n && sound_playing_count() > 0; i++)
            sound_update();
        EXPECT_EQ(sound_playing_count(), 0u);
    }
};

// New entries join the end of the list, so the back is the sound started last. On an empty list
// the result has player -2, which matches neither -1 (no player) nor a player's id, so a sound
// that failed to start shows up as a failed check and not as a read past the vector.
sound_source last_source() {
    const std::vector<sound_source> playing = sound_playing();
    return playing.empty() ? sound_source{0, 0, -2} : playing.back();
}

// OpenAL leaves the output alone when a query fails, for example on a deleted source. The NaN put
// in first then survives, and any comparison with it fails.
glm::vec3 source_vec(ALuint s, ALenum what) {
    glm::vec3 v(NAN);
    alGetSource3f(s, what, &v.x, &v.y, &v.z);
    return v;
}

// Starts from NaN for the same reason as source_vec: a failed query cannot pass for a real value.
float source_f(ALuint s, ALenum what) {
    float f = NAN;
    alGetSourcef(s, what, &f);
    return f;
}

// An integer has no NaN, so -1 marks a failed query; it is not a state, a buffer name or a boolean
// that the tests expect.
ALint source_i(ALuint s, ALenum what) {
    ALint i = -1;
    alGetSourcei(s, what, &i);
    return i;
}

// Compares each axis with a small tolerance, because the expected values are decimal products such
// as 31 * 0.6 = 18.6 that a float cannot hold exactly.
void expect_vec(glm::vec3 got, glm::vec3 want) {
    EXPECT_NEAR(got.x, want.x, 1e-4f);
    EXPECT_NEAR(got.y, want.y, 1e-4f);
    EXPECT_NEAR(got.z, want.z, 1e-4f);
}

// Writes straight into the player table. Calling it again with the same id moves that player, and
// leaving out the velocity sets it to zero.
void connect(int id, glm::vec3 pos, glm::vec3 vel = {}) {
    game.players[id].connected = 1;
    game.players[id].alive = 1;
    for (int i = 0; i < 3; i++) {
        game.players[id].pos[i] = pos[i];
        game.players[id].velocity[i] = vel[i];
    }
}

// ---- without a device ---------------------------------------------------------------

TEST(SoundDecisions, Placement) {
    // World distances and positions are all scaled by 0.6 for OpenAL: the minimum 0.1 becomes
    // 0.06, the maximum 53 becomes 31.8, and (10, 20, -30) becomes (6, 12, -18). The buffer name 1
    // is only a filler, as no source is made here.
    const sound s{1, SOUND_MIN_DISTANCE, 53};
    const sound_placement world = sound_place(false, s, 10, 20, -30);
    EXPECT_FALSE(world.relative);
    EXPECT_FLOAT_EQ(world.reference, 0.06f);
    EXPECT_FLOAT_EQ(world.max_distance, 31.8f);
    EXPECT_FLOAT_EQ(world.position[0], 6);
    EXPECT_FLOAT_EQ(world.position[1], 12);
    EXPECT_FLOAT_EQ(world.position[2], -18);

    // A local sound is heard at the listener, wherever it was asked for.
    const sound_placement local = sound_place(true, s, 10, 20, -30);
    EXPECT_TRUE(local.relative);
    // The sound's own distances are ignored too: 0 and 2048 are fixed values and are not scaled by
    // 0.6.
    EXPECT_EQ(local.reference, 0.0f);
    EXPECT_EQ(local.max_distance, 2048.0f);
    EXPECT_EQ(local.position[0], 0.0f);
    EXPECT_EQ(local.position[1], 0.0f);
    EXPECT_EQ(local.position[2], 0.0f);
}

TEST(SoundDecisions, Mixdown) {
    struct mix_case {
        const char* name;
        std::vector<int16_t> in;
        unsigned channels;
        std::vector<int16_t> out;
    };
    // Each frame is summed and divided by the channel count, dropping the fraction: {-3, 2} gives
    // -1 / 2 = 0, where rounding down would give -1, and {1, 2, 4} gives 7 / 3 = 2. The extremes
    // need a sum wider than 16 bits, since -32768 twice is -65536. Eight channels give 65 / 8 = 8.
    const mix_case cases[] = {
        {"stereo truncates towards zero", {-3, 2, 3, 2, -1, 0, 1, 0}, 2, {0, 2, 0, 0}},
        {"stereo extremes", {-32768, -32768, 32767, 32767, 32767, -32768}, 2, {-32768, 32767, 0}},
        {"three channels: the mean", {1, 2, 4, -1, -2, -4}, 3, {2, -2}},
        {"eight channels", {8, 8, 8, 8, 8, 8, 8, 9}, 8, {8}},
        {"no frames", {}, 2, {}},
    };
    for (const mix_case& c : cases) {
        SCOPED_TRACE(c.name);
        // The output starts with a stale sample, so the mixdown must replace the contents and not
        // append to them, even when there are no frames.
        std::vector<int16_t> mono{99};
        ASSERT_TRUE(sound_mixdown(c.in, c.channels, mono));
        EXPECT_EQ(mono, c.out);
    }
    // A stereo file of 1000 frames becomes 1000 mono samples.
    std::vector<int16_t> stereo(2000, 5), mono;
    ASSERT_TRUE(sound_mixdown(stereo, 2, mono));
    EXPECT_EQ(mono.size(), 1000u);
}

TEST(SoundDecisions, WhichEntriesGoAndWhichFollow) {
    for (Player& p : game.players)
        p = Player{};
    // Only player 4 is connected, so id 5 stands for a player who has left.
    game.players[4].connected = 1;
    struct refresh_case {
        const char* name;
        sound_source e;
        bool playing;
        sound_refresh want;
    };
    // Entries read source, local, player. A finished sound goes whatever its player does, and a
    // sound whose player left goes even if it is local. Only then does local matter: it decides
    // between KEEP and FOLLOW. PLAYERS_MAX is one past the last index, so the id has to be
    // range-checked before the table is read.
    const refresh_case cases[] = {
        {"finished world sound", {1, 0, -1}, false, sound_refresh::DROP},
        {"playing world sound", {1, 0, -1}, true, sound_refresh::KEEP},
        {"playing local sound", {1, 1, -1}, true, sound_refresh::KEEP},
        {"follows a connected player", {1, 0, 4}, true, sound_refresh::FOLLOW},
        {"finished, though its player is here", {1, 0, 4}, false, sound_refresh::DROP},
        {"its player left", {1, 0, 5}, true, sound_refresh::DROP},
        {"local, its player here: not moved", {1, 1, 4}, true, sound_refresh::KEEP},
        {"local, its player left", {1, 1, 5}, true, sound_refresh::DROP},
        {"id past the table", {1, 0, PLAYERS_MAX}, true, sound_refresh::DROP},
    };
    for (const refresh_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sound_refresh_of(c.e, c.playing), c.want);
    }
}

// The events of the movement tick and the game state name their files; the
// sound each one plays must be loaded from that file.
TEST(SoundDecisions, EventsPlayTheirFiles) {
    // Finds the file by the address of the sound, not by its contents. This relies on sound_get
    // returning a reference to the same object for the same id, and it works without any buffer
    // being loaded.
    auto path_of = [](const sound* s) -> std::string {
        for (const sound_file& f : sound_files)
            if (&sound_get(f.id) == s)
                return f.path;
        return "";
    };
    // Walks the enum by number, which needs its values to run from 0 without gaps. An event placed
    // after WADE4 would not be covered until this bound is moved.
    for (int i = 0; i <= static_cast<int>(player_sound::WADE4); i++) {
        const auto ps = static_cast<player_sound>(i);
        SCOPED_TRACE(player_sound_file(ps));
        EXPECT_EQ(path_of(sound_of_player_sound(ps)), player_sound_file(ps));
    }
    // Written out by hand, so a new cue is checked only once it has a row here.
    const std::pair<gamestate_sound, const char*> cues[] = {
        {gamestate_sound::INTRO, "wav/intro.wav"},   {gamestate_sound::PICKUP, "wav/pickup.wav"},
        {gamestate_sound::HORN, "wav/horn.wav"},     {gamestate_sound::BEEP1, "wav/beep1.wav"},
        {gamestate_sound::BEEP2, "wav/beep2.wav"},   {gamestate_sound::HIT_PLAYER, "wav/hitplayer.wav"},
        {gamestate_sound::DEATH, "wav/death.wav"},   {gamestate_sound::SWITCH, "wav/switch.wav"},
    };
    for (const auto& [cue, file] : cues) {
        SCOPED_TRACE(file);
        EXPECT_EQ(path_of(sound_of_gamestate(cue)), file);
    }
    // NONE has no sound, so a caller must expect a null pointer and must not dereference the
    // result unchecked.
    EXPECT_EQ(sound_of_gamestate(gamestate_sound::NONE), nullptr);
}

// ---- on the null device -------------------------------------------------------------

// Every sound is a mono 16-bit buffer holding one sample per frame of its file.
TEST_F(Sound, InitLoadsEverySoundAsMono) {
    // In this model the gain falls in a straight line between the reference and the maximum
    // distance, and the distance is clamped to that range. Both distances of a placement therefore
    // matter.
    EXPECT_EQ(alGetInteger(AL_DISTANCE_MODEL), AL_LINEAR_DISTANCE_CLAMPED);
    for (const sound_file& f : sound_files) {
        SCOPED_TRACE(f.path);
        wav_sound w;
        // The file is read a second time here, so that the buffer is compared with the file itself
        // and not with what the loader reported.
        ASSERT_EQ(wav_read_file(f.path, w), wav_error::NONE);
        const sound& s = sound_get(f.id);
        ASSERT_NE(s.buffer, 0u);
        EXPECT_FLOAT_EQ(s.min, 0.1f);
        EXPECT_EQ(s.max, f.max);
        ALint channels = 0, bits = 0, rate = 0, size = 0;
        alGetBufferi(s.buffer, AL_CHANNELS, &channels);
        alGetBufferi(s.buffer, AL_BITS, &bits);
        alGetBufferi(s.buffer, AL_FREQUENCY, &rate);
        alGetBufferi(s.buffer, AL_SIZE, &size);
        EXPECT_EQ(channels, 1);
        EXPECT_EQ(bits, 16);
        EXPECT_EQ(rate, static_cast<ALint>(w.sample_rate));
        // samples counts every channel, so dividing by channels gives frames, and each mono frame
        // takes 2 bytes. A stereo file with 2000 samples has 1000 frames and fills 2000 bytes.
        EXPECT_EQ(static_cast<size_t>(size), w.samples.size() / w.channels * 2);
    }
    // The table's distances, spot-checked against the records.
    EXPECT_EQ(sound_get(sound_id::EXPLODE).max, 53.0f);
    EXPECT_EQ(sound_get(sound_id::GRENADE_PIN).max, 48.0f);
    EXPECT_EQ(sound_get(sound_id::SEMIRELOAD).max, 16.0f);
    EXPECT_EQ(sound_get(sound_id::DEATH).max, 24.0f);
    EXPECT_EQ(sound_get(sound_id::SEMISHOOT).max, 96.0f);
    EXPECT_EQ(sound_get(sound_id::INTRO).max, 1024.0f);
}

TEST_F(Sound, WorldSoundIsPlacedAndPlays) {
    // Player -1 ties the sound to nobody, so it stays where it was placed.
    sound_create(false, sound_get(sound_id::EXPLODE), -1, 10, 20, 30);
    const sound_source e = last_source();
    ASSERT_EQ(sound_playing_count(), 1u);
    EXPECT_EQ(e.local, 0);
    EXPECT_EQ(e.player, -1);
    EXPECT_EQ(source_i(e.source, AL_SOURCE_STATE), AL_PLAYING);
    EXPECT_EQ(source_i(e.source, AL_BUFFER), static_cast<ALint>(sound_get(sound_id::EXPLODE).buffer));
    EXPECT_EQ(source_i(e.source, AL_SOURCE_RELATIVE), AL_FALSE);
    EXPECT_EQ(source_i(e.source, AL_LOOPING), AL_FALSE);
    expect_vec(source_vec(e.source, AL_POSITION), {6, 12, 18});
    EXPECT_NEAR(source_f(e.source, AL_REFERENCE_DISTANCE), 0.06f, 1e-6f);
    EXPECT_NEAR(source_f(e.source, AL_MAX_DISTANCE), 31.8f, 1e-4f);
    EXPECT_FLOAT_EQ(source_f(e.source, AL_GAIN), 1.0f);
    EXPECT_FLOAT_EQ(source_f(e.source, AL_PITCH), 1.0f);
}

// Muting (a demo's skip) starts nothing, on the device or at a watcher's
// hook, and leaves the hook a test installed where it was; what already
// plays goes on.
int g_heard = 0;
// Stands in for the device: it counts the call and starts no source.
void hear(bool, const sound&, int, float, float, float) { g_heard++; }

TEST_F(Sound, MutedStartsNothingAndKeepsTheHook) {
    sound_create(false, sound_get(sound_id::EXPLODE), -1, 10, 20, 30);
    // The only fatal check comes before muting and before the hook is set, so an early return
    // cannot leave either in place for later tests.
    ASSERT_EQ(sound_playing_count(), 1u);
    sound_set_muted(true);
    sound_create(false, sound_get(sound_id::EXPLODE), -1, 10, 20, 30);
    sound_create_local(sound_get(sound_id::BEEP1));
    EXPECT_EQ(sound_playing_count(), 1u);
    g_heard = 0;
    sound_create_hook = hear;
    sound_create_local(sound_get(sound_id::BEEP1));
    EXPECT_EQ(g_heard, 0);
    sound_set_muted(false);
    // The hook was installed while muted, and unmuting must not put an older one back over it.
    EXPECT_EQ(sound_create_hook, &hear);
    sound_create_local(sound_get(sound_id::BEEP1));
    EXPECT_EQ(g_heard, 1);
    // The hook is global. Left set, it would keep later tests from starting any source.
    sound_create_hook = nullptr;
    sound_create_local(sound_get(sound_id::BEEP1));
    // The explosion and the last beep. The beep before it went to the hook instead of the device,
    // so it added no entry.
    EXPECT_EQ(sound_playing_count(), 2u);
}

TEST_F(Sound, LocalSoundIsAtTheListener) {
    sound_create_local(sound_get(sound_id::BEEP1));
    const sound_source e = last_source();
    ASSERT_EQ(sound_playing_count(), 1u);
    EXPECT_EQ(e.local, 1);
    EXPECT_EQ(e.player, -1);
    // With a relative source the zero position checked next means the listener itself, not the
    // origin of the world.
    EXPECT_EQ(source_i(e.source, AL_SOURCE_RELATIVE), AL_TRUE);
    expect_vec(source_vec(e.source, AL_POSITION), {0, 0, 0});
    EXPECT_EQ(source_f(e.source, AL_REFERENCE_DISTANCE), 0.0f);
    EXPECT_EQ(source_f(e.source, AL_MAX_DISTANCE), 2048.0f);
}

TEST_F(Sound, PlayerSoundFollowsUntilThePlayerLeaves) {
    connect(7, {100, 30, 200}, {1, 0, -1});
    // The sound has to be still playing at each update below, because a finished one would be
    // dropped for that reason and the test would prove nothing about the player.
    sound_create_player(sound_get(sound_id::INTRO), game.players[7], 7);
    const sound_source e = last_source();
    EXPECT_EQ(e.player, 7);
    EXPECT_EQ(e.local, 0);
    expect_vec(source_vec(e.source, AL_POSITION), {60, 18, 120});

    // The update must take both position and velocity from the table and scale both by 0.6: 110
    // becomes 66, and a velocity of 2 becomes 1.2.
    connect(7, {110, 31, 190}, {0.5f, -0.25f, 2});
    sound_update();
    expect_vec(source_vec(e.source, AL_POSITION), {66, 18.6f, 114});
    expect_vec(source_vec(e.source, AL_VELOCITY), {0.3f, -0.15f, 1.2f});
    EXPECT_EQ(sound_playing_count(), 1u);

    // Only connected is cleared. The player still counts as alive, so it is the connection that
    // decides.
    game.players[7].connected = 0;
    sound_update();
    EXPECT_EQ(sound_playing_count(), 0u);
    // Dropping the entry must also delete the OpenAL source, or sources would leak until the
    // device runs out.
    EXPECT_FALSE(alIsSource(e.source));
}

// A local sound tied to a player stays at the listener and still goes with the player.
TEST_F(Sound, LocalSoundOfAPlayerIsNotMoved) {
    connect(2, {10, 10, 10});
    sound_create(true, sound_get(sound_id::INTRO), 2, 0, 0, 0);
    const sound_source e = last_source();
    sound_update();
    // Had the update moved it to its player, it would now be at (6, 6, 6).
    expect_vec(source_vec(e.source, AL_POSITION), {0, 0, 0});
    game.players[2].connected = 0;
    sound_update();
    EXPECT_EQ(sound_playing_count(), 0u);
}

TEST_F(Sound, FinishedSoundsAreDeleted) {
    sound_create(false, sound_get(sound_id::EMPTY), -1, 0, 0, 0);  // 0.1 s
    sound_create_local(sound_get(sound_id::SWITCH));               // 0.12 s
    const sound_source e = last_source();
    ASSERT_EQ(sound_playing_count(), 2u);
    // The null device plays in real time; wait generously for both to end.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The deadline only keeps a sound that does not end from blocking the run; the count is
    // checked again after the loop.
    while (sound_playing_count() > 0 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Entries leave the list only in an update, so waiting without this call would not lower
        // the count.
        sound_update();
    }
    EXPECT_EQ(sound_playing_count(), 0u);
    EXPECT_FALSE(alIsSource(e.source));
}

// The last entry moved into a removed one's place is looked at in the next frame.
TEST_F(Sound, MovedEntryWaitsForTheNextUpdate) {
    connect(1, {0, 0, 0});
    connect(2, {0, 0, 0});
    connect(3, {0, 0, 0});
    sound_create_player(sound_get(sound_id::INTRO), game.players[1], 1);
    sound_create_player(sound_get(sound_id::INTRO), game.players[2], 2);
    sound_create_player(sound_get(sound_id::INTRO), game.players[3], 3);
    game.players[1].connected = 0;
    game.players[3].connected = 0;
    // The list holds players 1, 2, 3. Slot 0 is dropped and the last entry, player 3, moves into
    // it; the scan goes on to slot 1 and keeps player 2. Two entries remain although player 3 is
    // gone too. The second update finds player 3 in slot 0 and drops it.
    sound_update();
    EXPECT_EQ(sound_playing_count(), 2u);
    sound_update();
    ASSERT_EQ(sound_playing_count(), 1u);
    EXPECT_EQ(last_source().player, 2);
}

TEST_F(Sound, ListenerFollowsTheCamera) {
    camera.position = {100, 40, 250};
    camera.velocity = {1, -2, 0.5f};
    camera.yaw = 1.0f;
    camera.pitch = 1.2f;
    sound_update();
    glm::vec3 pos, vel;
    alGetListener3f(AL_POSITION, &pos.x, &pos.y, &pos.z);
    alGetListener3f(AL_VELOCITY, &vel.x, &vel.y, &vel.z);
    float o[6] = {};
    alGetListenerfv(AL_ORIENTATION, o);
    expect_vec(pos, {60, 24, 150});
    expect_vec(vel, {0.6f, -1.2f, 0.3f});
    // OpenAL's six floats are the viewing direction and then the up vector. Pitch is measured from
    // straight up, so its cosine is the height and its sine the horizontal length, which yaw
    // splits between x and z. At yaw 0 the camera faces along +z.
    expect_vec({o[0], o[1], o[2]}, {std::sin(1.0f) * std::sin(1.2f), std::cos(1.2f), std::cos(1.0f) * std::sin(1.2f)});
    // Up stays the world's y axis and does not tilt with the pitch.
    expect_vec({o[3], o[4], o[5]}, {0, 1, 0});
}

TEST_F(Sound, Volume) {
    auto gain = [] {
        float g = NAN;
        alGetListenerf(AL_GAIN, &g);
        return g;
    };
    struct volume_case {
        int set;
        float gain;
    };
    // The gain is a tenth of the setting, held between 0 and 1: 7 gives 0.7, 15 gives 1 and -3
    // gives 0.
    for (const volume_case c : {volume_case{7, 0.7f}, {0, 0.0f}, {10, 1.0f}, {15, 1.0f}, {-3, 0.0f}}) {
        SCOPED_TRACE(c.set);
        sound_volume(c.set);
        EXPECT_FLOAT_EQ(gain(), c.gain);
    }

    // The volume keys: out-of-range settings come back into range before the step.
    struct step_case {
        int from, step, to;
    };
    // Both ends hold: 10 stays at 10 going up and 0 stays at 0 going down. From outside the range,
    // 12 ends at 10 and -4 at 0.
    const step_case steps[] = {{5, +1, 6}, {9, +1, 10}, {10, +1, 10}, {12, +1, 10}, {5, -1, 4},
                               {1, -1, 0}, {0, -1, 0},  {-4, -1, 0}};
    for (const step_case& c : steps) {
        SCOPED_TRACE(testing::Message() << c.from << " " << c.step);
        settings.volume = c.from;
        // One step has to keep four things in line: the returned value, the stored setting, the
        // listener's gain and the chat message. The newest message is found in slot 1 after every
        // step.
        EXPECT_EQ(sound_volume_step(c.step), c.to);
        EXPECT_EQ(settings.volume, c.to);
        EXPECT_FLOAT_EQ(gain(), c.to / 10.0f);
        EXPECT_STREQ(match.chat.text[1], ("Volume: " + std::to_string(c.to)).c_str());
        EXPECT_EQ(match.chat.color[1], 0x0000FFu);
    }
    // Setting and gain are restored separately, because assigning the setting does not by itself
    // reach OpenAL.
    settings.volume = 10;
    sound_volume(10);
}

TEST_F(Sound, MovementAndGameStateSoundsStart) {
    connect(9, {50, 10, 60});
    player_sound_list list{};
    // The three modes in turn. LOCAL ignores its position and player, so its entry is at zero with
    // player -1. AT is placed once at the scaled position and, though it names player 9, its entry
    // is not tied to anyone. FOLLOW keeps the id 9, so later updates would move it.
    list.events[0] = {player_sound::JUMP, player_sound_mode::LOCAL, 0, {1, 2, 3}};
    list.events[1] = {player_sound::LAND_WATER, player_sound_mode::AT, 9, {10, 20, 30}};
    list.events[2] = {player_sound::WADE3, player_sound_mode::FOLLOW, 9, {50, 10, 60}};
    list.count = 3;
    sound_play_player_sounds(list);
    sound_play_gamestate(gamestate_sound::HORN);
    sound_play_gamestate(gamestate_sound::NONE);

    const std::vector<sound_source> got = sound_playing();
    // Three events and the horn; NONE adds no entry.
    ASSERT_EQ(got.size(), 4u);
    struct want {
        const sound* s;
        uint8_t local;
        int player;
        glm::vec3 pos;
    };
    const want wants[] = {{&sound_get(sound_id::JUMP), 1, -1, {0, 0, 0}},
                          {&sound_get(sound_id::LAND_WATER), 0, -1, {6, 12, 18}},
                          {&sound_get(sound_id::WADE3), 0, 9, {30, 6, 36}},
                          {&sound_get(sound_id::HORN), 1, -1, {0, 0, 0}}};
    // Compares by index, so the list must keep the order in which the sounds were started.
    for (size_t i = 0; i < got.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(source_i(got[i].source, AL_BUFFER), static_cast<ALint>(wants[i].s->buffer));
        EXPECT_EQ(got[i].local, wants[i].local);
        EXPECT_EQ(got[i].player, wants[i].player);
        expect_vec(source_vec(got[i].source, AL_POSITION), wants[i].pos);
    }
}

// More sources than the list's first capacity: it grows, and every one is cleaned up.
TEST_F(Sound, ManySources) {
    for (unsigned i = 0; i < SOUND_SOURCES_CAPACITY + 8; i++)
        sound_create(false, sound_get(sound_id::INTRO), -1, 0, 0, 0);
    // OpenAL may refuse sources past its own limit; refused ones are not listed.
    const unsigned n = sound_playing_count();
    EXPECT_GT(n, 0u);
    EXPECT_LE(n, SOUND_SOURCES_CAPACITY + 8);
    // Growing the list must carry the earlier entries over intact, so each one listed has to name
    // a live source. TearDown then checks that the long list empties.
    for (const sound_source& s : sound_playing())
        EXPECT_TRUE(alIsSource(s.source));
}

TEST_F(Sound, UnreadableFileIsFatal) {
    // Each death test's child runs this test again from its start: it takes
    // the parent's folder, named in its environment, instead of making one of
    // its own that nobody would remove after its fatal exit.
    constexpr const char* FOLDER_VARIABLE = "TESSAROCK_TEST_BADWAV_DIR";
    // Not set in the parent, which makes the folder and sets the variable before the first death
    // test. The child processes inherit it and so take the other branch.
    const char* inherited = std::getenv(FOLDER_VARIABLE);
    const std::string dir = inherited ? std::string(inherited) : test_make_temp_dir("tessarock-badwav");
    ASSERT_FALSE(dir.empty());
    if (!inherited) {
        ASSERT_TRUE(test_set_env(FOLDER_VARIABLE, dir.c_str()));
    }
    const std::string file = (std::filesystem::path(dir) / "bad.wav").string();
    // The length is given because the text contains zero bytes that would end it early. The result
    // is a RIFF header whose size of 4 covers just the word WAVE, with no format or data chunk
    // after it. The temporary stream closes at the end of this statement, so the bytes are on file
    // before the load.
    std::ofstream(file, std::ios::binary).write("RIFF\x04\0\0\0WAVE", 12);
    const char* name = file.c_str();
    sound s;
    EXPECT_EXIT(sound_load(s, "wav/none_such.wav", 32), testing::ExitedWithCode(1),
                "Could not load sound wav/none_such.wav");
    // The expected text is a regular expression, so only the fixed part of the message is matched
    // and not the temporary path.
    EXPECT_EXIT(sound_load(s, name, 32), testing::ExitedWithCode(1), "Could not load sound");
    // Unset before the folder goes, so that a repeated run in this process makes a new folder and
    // does not inherit a deleted one.
    test_set_env(FOLDER_VARIABLE, nullptr);
    test_remove_all(dir);
}

}  // namespace
