// Sound effects through OpenAL: the audio device and its context, the 40 effect
// buffers loaded from "wav/" at start-up, the sources that are playing (world
// sounds at a position, sounds that follow a player, and "local" sounds heard at
// the listener without attenuation), the listener that follows the camera, and
// the volume. Without a usable device the program runs silently: nothing is
// loaded and every call below is a no-op.
//
// Threads: main thread for everything that reaches OpenAL (sound_init, the
// create calls, sound_update, sound_volume). The playing sources have their own lock, so
// another thread could append to it; the pure helpers (sound_place,
// sound_listener_from_camera, sound_refresh_of, sound_mixdown) touch no OpenAL.
//
// Units: world positions are render positions in blocks (x, height, z); every
// position, velocity and distance handed to OpenAL is scaled by SOUND_SCALE.
// Tunables: the constants below.
#pragma once

#include "world/player.h"

#include "core/containers.h"

#include <AL/alc.h>  // ALCdevice, for sound_init_on
#include <cstdint>
#include <span>
#include <vector>

struct camera_state;

struct Player;
struct player_sound_list;
enum class player_sound : uint8_t;
enum class gamestate_sound : uint8_t;

inline constexpr float SOUND_SCALE = 0.6f;                // OpenAL units per block
inline constexpr float SOUND_MIN_DISTANCE = 0.1f;         // reference distance of every effect, blocks
inline constexpr float SOUND_LOCAL_MAX_DISTANCE = 2048.0f;  // OpenAL units; local sounds never fade
inline constexpr unsigned SOUND_SOURCES_CAPACITY = 256;   // initial size of the source list; it doubles
inline constexpr int SOUND_COUNT = 40;
inline constexpr int SOUND_VOLUME_MAX = 10;               // the volume setting runs 0..10

struct sound {
    unsigned buffer = 0;  // OpenAL buffer name; 0 until loaded
    float min = 0.0f;     // reference distance, blocks
    float max = 0.0f;     // maximum distance, blocks
};

struct sound_source {
    unsigned source;  // OpenAL source name
    uint8_t local;    // 1: heard at the listener
    int player;       // player id the source follows, or -1
};
static_assert(sizeof(sound_source) == 12);

// The effects by name, in load order.
enum class sound_id : uint8_t {
    FOOTSTEP1, FOOTSTEP2, FOOTSTEP3, FOOTSTEP4, WADE1, WADE2, WADE3, WADE4,
    JUMP, LAND, JUMP_WATER, LAND_WATER, EXPLODE, EXPLODE_WATER, GRENADE_BOUNCE, GRENADE_PIN,
    HURT_FALL, PICKUP, HORN, SEMISHOOT, SEMIRELOAD, SMGSHOOT, SMGRELOAD, SHOTGUNSHOOT,
    SHOTGUNRELOAD, COCK, HITGROUND, HITPLAYER, BUILD, WOOSH, WHACK, DEATH,
    BEEP1, BEEP2, SWITCH, EMPTY, INTRO, DEBRIS, BOUNCE, IMPACT,
    COUNT
};
static_assert(static_cast<int>(sound_id::COUNT) == SOUND_COUNT);

struct sound_file {
    sound_id id;
    const char* path;  // relative to the working directory
    float max;         // maximum distance, blocks
};

extern const sound_file sound_files[SOUND_COUNT];  // the effects in load order

// The effects and the playing sources are this module's own; the rest of the
// program names an effect and asks.
const sound& sound_get(sound_id id);  // the loaded effect (an empty buffer while sound is off)
bool sound_on();                      // true at start; false once there is no usable device or after shutdown
// Sound on or off without a device (tests: on only together with sound_create_hook).
void sound_set_on(bool on);
// While muted nothing new starts (nor reaches sound_create_hook); what plays
// goes on. A demo's skip mutes what it passes through.
void sound_set_muted(bool muted);
unsigned sound_playing_count();                  // sources playing, under the list's lock
std::vector<sound_source> sound_playing();       // a copy of them, under the lock

// ---- start-up -----------------------------------------------------------------
void sound_init();                        // default device, context, distance model, volume, the 40 files
void sound_init_on(ALCdevice* device, const ALCint* attributes = nullptr);  // the same on an opened device (nullptr: none)
void sound_shutdown();                    // at exit: sources, buffers, context and device released; sound off
void sound_load(sound& s, const char* path, float max);  // FATAL "Could not load sound %s" when unreadable

// ---- playing ------------------------------------------------------------------
// Callers check sound_on first; a source that cannot be created or started is dropped.
void sound_create(bool local, const sound& s, int player, float x, float y, float z);
// When set, every sound that would start (sound_on still gates it) is
// reported here instead of reaching OpenAL: tests watch what the game logic
// plays.
inline void (*sound_create_hook)(bool local, const sound& s, int player, float x, float y, float z) = nullptr;
void sound_create_local(const sound& s);  // at the listener, no player; checks sound_on
void sound_create_player(const sound& s, const Player& p, int id);  // follows player id from p.pos; checks the flag
void sound_play_player_sounds(const player_sound_list& list);  // what the movement tick asked for
void sound_play_gamestate(gamestate_sound which);               // the game-state cues, all local
const sound* sound_of_player_sound(player_sound which);         // never nullptr
const sound* sound_of_gamestate(gamestate_sound which);         // nullptr for NONE
const sound* sound_weapon_shot(uint8_t weapon);                 // nullptr for an unknown weapon
const sound* sound_weapon_reload(uint8_t weapon);               // nullptr for an unknown weapon

// ---- every frame ----------------------------------------------------------------
void sound_update();            // listener to the camera; refresh and delete finished sources
void sound_volume(int volume);  // listener gain volume / 10 (volume clamped to 0..10)
int sound_volume_step(int step);  // the volume keys: +1 / -1 on settings.volume, gain, "Volume: %i"; the new volume

// ---- decisions without OpenAL ----------------------------------------------------
struct sound_placement {
    float reference;     // OpenAL reference distance
    float max_distance;  // OpenAL maximum distance
    float position[3];   // OpenAL units
    bool relative;       // source-relative (local sounds)
};
struct sound_listener_state {
    float position[3];
    float velocity[3];
    float orientation[6];  // forward, then up
};
enum class sound_refresh : uint8_t {
    DROP,    // finished, or its player is gone: delete the source
    FOLLOW,  // move it to its player
    KEEP,
};
sound_placement sound_place(bool local, const sound& s, float x, float y, float z);
sound_listener_state sound_listener_from_camera();  // from the camera's position, velocity and angles
sound_refresh sound_refresh_of(const sound_source& e, bool playing);  // reads players[]
// Frames of two or more channels become one sample each: stereo (left + right) / 2
// truncated towards zero, wider layouts the truncated mean. false: out of memory.
bool sound_mixdown(std::span<const int16_t> samples, unsigned channels, std::vector<int16_t>& mono);

// The client's players this module reads and changes; app/main hands them over at start-up.
void sound_attach(player_table& players);

// The camera this module reads; app/main hands it over at start-up.
void sound_attach_camera(const camera_state& camera);
