// What the listener actually hears: the module runs on an OpenAL loopback
// device whose mixed output the test renders and measures, so distances, the
// local flag and the volume are checked by their loudness rather than by the
// properties that were set.
#include "view/sound.h"
#include "client_players.h"
#include "client_match.h"
#include "client_camera.h"

#include "view/camera.h"
#include "core/config.h"
#include "world/player.h"

#include <AL/al.h>
#include <AL/alext.h>
#include <gtest/gtest.h>

#include "test_platform.h"

#include <algorithm>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace {

constexpr ALCint RATE = 22050;
LPALCRENDERSAMPLESSOFT render_samples = nullptr;
ALCdevice* loopback = nullptr;

class SoundHeard : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback"))
            GTEST_SKIP() << "no loopback device in this OpenAL";
        auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
        render_samples = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
        ASSERT_NE(open, nullptr);
        ASSERT_NE(render_samples, nullptr);
        loopback = open(nullptr);
        ASSERT_NE(loopback, nullptr);
        const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_SHORT_SOFT,
                                     ALC_FREQUENCY, RATE, 0};
        ASSERT_TRUE(test_change_dir(TESSAROCK_ASSET_DIR));
        settings.volume = 10;
        sound_init_on(loopback, attributes);
        ASSERT_TRUE(sound_on());
    }
    void SetUp() override {
        if (!loopback)
            GTEST_SKIP();
        settings.volume = 10;
        sound_volume(10);
        // Listener at a map position looking along +z.
        camera.position = {200, 30, 200};
        camera.velocity = {0, 0, 0};
        camera.yaw = 0.0f;
        camera.pitch = std::numbers::pi_v<float> / 2;
        sound_update();
    }
    void TearDown() override {
        for (const sound_source& s : sound_playing())
            alSourceStop(s.source);
        for (int i = 0; i < 16 && sound_playing_count() > 0; i++)
            sound_update();
        std::vector<int16_t> settle(static_cast<size_t>(RATE / 10) * 2);  // the mixer fades stopped sources out
        render_samples(loopback, settle.data(), RATE / 10);
    }
};

constexpr int QUIET = 4;  // the mixer dithers 16-bit output by a sample step or two

// Peak over the first fifth of a second of the explosion (53 blocks of range),
// started `ahead` blocks in front of the listener, or locally.
int explosion_peak(bool local, float ahead) {
    sound_create(local, sound_get(sound_id::EXPLODE), -1, camera.position.x, camera.position.y, camera.position.z + ahead);
    EXPECT_EQ(sound_playing_count(), 1u);
    std::vector<int16_t> out(static_cast<size_t>(RATE / 5) * 2);
    render_samples(loopback, out.data(), RATE / 5);
    int peak = 0;
    for (int16_t s : out)
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    return peak;
}

TEST_F(SoundHeard, LocalSoundIsLoudWhereverTheCameraIs) {
    const int here = explosion_peak(true, 0);
    TearDown();
    camera.position = {500, 60, 3};
    sound_update();
    const int far = explosion_peak(true, 200);  // the position given is ignored
    EXPECT_GT(here, 5000);
    EXPECT_NEAR(far, here, QUIET);
}

// Under the clamped linear model the gain falls from 1 at 0.1 blocks to 0 at
// the sound's range; both are scaled to OpenAL units alike.
TEST_F(SoundHeard, WorldSoundFadesToSilenceAtItsRange) {
    const int local = explosion_peak(true, 0);
    TearDown();
    const int near = explosion_peak(false, 1);
    TearDown();
    const int mid = explosion_peak(false, 40);
    TearDown();
    const int edge = explosion_peak(false, 53);
    TearDown();
    const int beyond = explosion_peak(false, 80);

    EXPECT_GT(near, local * 7 / 10);
    EXPECT_LT(near, local * 13 / 10);
    // 1 - (40 - 0.1) / (53 - 0.1) = 0.246 of the gain at 1 block (0.983).
    EXPECT_GT(mid, near * 18 / 100);
    EXPECT_LT(mid, near * 32 / 100);
    EXPECT_LE(edge, QUIET);
    EXPECT_LE(beyond, QUIET);
}

TEST_F(SoundHeard, VolumeScalesEverything) {
    const int full = explosion_peak(true, 0);
    TearDown();
    sound_volume(5);
    const int half = explosion_peak(true, 0);
    TearDown();
    sound_volume(0);
    const int none = explosion_peak(true, 0);
    EXPECT_GT(half, full * 4 / 10);
    EXPECT_LT(half, full * 6 / 10);
    EXPECT_LE(none, QUIET);
}

// A sound tied to a player is heard where the player now is.
TEST_F(SoundHeard, FollowedPlayerCarriesItsSound) {
    Player& p = game.players[5];
    p = Player{};
    p.connected = 1;
    p.pos[0] = camera.position.x;
    p.pos[1] = camera.position.y;
    p.pos[2] = camera.position.z + 2;
    sound_create_player(sound_get(sound_id::EXPLODE), p, 5);
    p.pos[2] = camera.position.z + 100;  // walks out of range
    sound_update();
    std::vector<int16_t> out(static_cast<size_t>(RATE / 5) * 2);
    render_samples(loopback, out.data(), RATE / 5);
    int peak = 0;
    for (int16_t s : out)
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    EXPECT_LE(peak, QUIET);
    p.connected = 0;
}

}  // namespace
