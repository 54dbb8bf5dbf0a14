/*
 * Plays the game's effects through OpenAL, from WAV file to finished source. Start-up opens a
 * context and loads each effect into a mono buffer in g_sounds. A request ends in sound_create,
 * which places a source, starts it and records it in g_sources; sound_update then moves the
 * listener each frame, makes sources follow their players and deletes the ones that ended. g_on
 * gates this path, so without a device the calls return early. The player table and the camera
 * must be attached before sound_update runs with sound on.
 */
#include "view/sound.h"

#include "view/camera.h"
#include "core/config.h"
#include "core/log.h"
#include "sim/gamestate.h"
#include "world/player.h"
#include "sim/player_physics.h"
#include "core/wav.h"

#include <AL/al.h>

#include <algorithm>
#include <cstdio>
#include <new>

namespace {

// Starts true so that the sound_volume and sound_load calls inside sound_init_on pass their own
// checks. Start-up only ever clears it; sound_set_on is the one way to raise it again.
bool g_on = true;                          // false: no usable device, or shut down
bool g_muted = false;                      // sound_set_muted: nothing new starts
// Each entry owns its OpenAL source name: it is added only after al_play succeeded, and whoever
// removes it deletes the source in the same step.
locked_list<sound_source> g_sources;       // the playing sources
// Has static storage, so the pointers and references handed out by the lookup functions stay valid
// for the whole run. Playing sources share these buffers.
sound g_sounds[SOUND_COUNT];               // the effects, by sound_id

sound& record(sound_id id) { return g_sounds[static_cast<int>(id)]; }
player_table* g_players = nullptr;  // the client's players, handed over by sound_attach
const camera_state* g_camera = nullptr;  // the camera, handed over by sound_attach_camera
}  // namespace

// Rows are matched by id, not by position. The array size is fixed, so a deleted row still
// compiles and leaves a zeroed entry with a null path at the end. The distance counts only for
// positioned sounds; sound_place ignores it for local ones.
const sound_file sound_files[SOUND_COUNT] = {
    {sound_id::FOOTSTEP1, "wav/footstep1.wav", 32},
    {sound_id::FOOTSTEP2, "wav/footstep2.wav", 32},
    {sound_id::FOOTSTEP3, "wav/footstep3.wav", 32},
    {sound_id::FOOTSTEP4, "wav/footstep4.wav", 32},
    {sound_id::WADE1, "wav/wade1.wav", 32},
    {sound_id::WADE2, "wav/wade2.wav", 32},
    {sound_id::WADE3, "wav/wade3.wav", 32},
    {sound_id::WADE4, "wav/wade4.wav", 32},
    {sound_id::JUMP, "wav/jump.wav", 32},
    {sound_id::LAND, "wav/land.wav", 32},
    {sound_id::JUMP_WATER, "wav/waterjump.wav", 32},
    {sound_id::LAND_WATER, "wav/waterland.wav", 32},
    {sound_id::EXPLODE, "wav/explode.wav", 53},
    {sound_id::EXPLODE_WATER, "wav/waterexplode.wav", 53},
    {sound_id::GRENADE_BOUNCE, "wav/grenadebounce.wav", 48},
    {sound_id::GRENADE_PIN, "wav/pin.wav", 48},
    {sound_id::HURT_FALL, "wav/fallhurt.wav", 32},
    {sound_id::PICKUP, "wav/pickup.wav", 1024},
    {sound_id::HORN, "wav/horn.wav", 1024},
    {sound_id::SEMISHOOT, "wav/semishoot.wav", 96},
    {sound_id::SEMIRELOAD, "wav/semireload.wav", 16},
    {sound_id::SMGSHOOT, "wav/smgshoot.wav", 96},
    {sound_id::SMGRELOAD, "wav/smgreload.wav", 16},
    {sound_id::SHOTGUNSHOOT, "wav/shotgunshoot.wav", 96},
    {sound_id::SHOTGUNRELOAD, "wav/shotgunreload.wav", 16},
    {sound_id::COCK, "wav/cock.wav", 16},
    {sound_id::HITGROUND, "wav/hitground.wav", 32},
    {sound_id::HITPLAYER, "wav/hitplayer.wav", 32},
    {sound_id::BUILD, "wav/build.wav", 32},
    {sound_id::WOOSH, "wav/woosh.wav", 32},
    {sound_id::WHACK, "wav/whack.wav", 32},
    {sound_id::DEATH, "wav/death.wav", 24},
    {sound_id::BEEP1, "wav/beep1.wav", 1024},
    {sound_id::BEEP2, "wav/beep2.wav", 1024},
    {sound_id::SWITCH, "wav/switch.wav", 1024},
    {sound_id::EMPTY, "wav/empty.wav", 1024},
    {sound_id::INTRO, "wav/intro.wav", 1024},
    {sound_id::DEBRIS, "wav/debris.wav", 53},
    {sound_id::BOUNCE, "wav/bounce.wav", 32},
    {sound_id::IMPACT, "wav/impact.wav", 53},
};

namespace {

// ---- the thin OpenAL layer ----------------------------------------------------------

void al_listener(const sound_listener_state& l) {
    alListenerfv(AL_POSITION, l.position);
    alListenerfv(AL_VELOCITY, l.velocity);
    alListenerfv(AL_ORIENTATION, l.orientation);
}

// A new playing source, or 0 when OpenAL refused one.
ALuint al_play(const sound_placement& p, ALuint buffer) {
    alGetError();  // errors of earlier calls are not ours
    ALuint source = 0;
    alGenSources(1, &source);
    if (alGetError() != AL_NO_ERROR)
        return 0;
    alSourcef(source, AL_PITCH, 1.0f);
    alSourcef(source, AL_GAIN, 1.0f);
    // With the linear clamped model, gain is full up to the reference distance and falls in a
    // straight line to zero at the maximum distance.
    alSourcef(source, AL_REFERENCE_DISTANCE, p.reference);
    alSourcef(source, AL_MAX_DISTANCE, p.max_distance);
    alSource3f(source, AL_POSITION, p.position[0], p.position[1], p.position[2]);
    alSource3f(source, AL_VELOCITY, 0.0f, 0.0f, 0.0f);
    // A relative source takes its position as an offset from the listener, so a local sound at 0,
    // 0, 0 stays at the ear however the camera moves.
    alSourcei(source, AL_SOURCE_RELATIVE, p.relative ? AL_TRUE : AL_FALSE);
    alSourcei(source, AL_LOOPING, AL_FALSE);
    // An effect whose buffer could not be created has name 0, which OpenAL accepts as "no buffer".
    // Such a source stops at once and the next sound_update removes it.
    alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
    alSourcePlay(source);
    // The first error of any call above is still pending here.
    if (alGetError() != AL_NO_ERROR) {
        // The caller sees only 0 and records nothing, so the source has to be released here or its
        // name would be lost.
        alDeleteSources(1, &source);
        return 0;
    }
    return source;
}

// Only AL_PLAYING counts, so a stopped source reads as finished and its entry is dropped.
bool al_playing(ALuint source) {
    ALint state = AL_STOPPED;  // a query that fails leaves it stopped: the entry is dropped
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    return state == AL_PLAYING;
}

// Sources start with zero velocity; this supplies the player's, which OpenAL uses for the Doppler
// shift, along with the new position.
void al_follow(ALuint source, const Player& p) {
    alSource3f(source, AL_POSITION, p.pos[0] * SOUND_SCALE, p.pos[1] * SOUND_SCALE, p.pos[2] * SOUND_SCALE);
    alSource3f(source, AL_VELOCITY, p.velocity[0] * SOUND_SCALE, p.velocity[1] * SOUND_SCALE,
               p.velocity[2] * SOUND_SCALE);
}

// Takes one channel because OpenAL does not position multi-channel buffers in space. Returns 0 on
// failure, with no buffer left behind.
ALuint al_buffer(std::span<const int16_t> mono, unsigned rate) {
    alGetError();
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    if (alGetError() != AL_NO_ERROR)
        return 0;
    // The size is in bytes, so 1000 samples pass 2000. OpenAL copies the data, which lets the
    // caller free its samples afterwards.
    alBufferData(buffer, AL_FORMAT_MONO16, mono.data(), static_cast<ALsizei>(mono.size_bytes()),
                 static_cast<ALsizei>(rate));
    if (alGetError() != AL_NO_ERROR) {
        alDeleteBuffers(1, &buffer);
        return 0;
    }
    return buffer;
}

}  // namespace

// ---- decisions ------------------------------------------------------------------------

sound_placement sound_place(bool local, const sound& s, float x, float y, float z) {
    // Zeroed first, so a local sound keeps position 0, 0, 0 whatever coordinates were passed.
    sound_placement p{};
    p.relative = local;
    if (local) {
        p.reference = 0.0f;
        p.max_distance = SOUND_LOCAL_MAX_DISTANCE;
    } else {
        // Blocks become OpenAL units: a maximum of 32 blocks gives 19.2, and x = 100 gives 60.
        // Position and distances must share the scale or sounds would fade at the wrong range.
        p.reference = s.min * SOUND_SCALE;
        p.max_distance = s.max * SOUND_SCALE;
        p.position[0] = x * SOUND_SCALE;
        p.position[1] = y * SOUND_SCALE;
        p.position[2] = z * SOUND_SCALE;
    }
    return p;
}

sound_listener_state sound_listener_from_camera() {
    sound_listener_state l{};
    const glm::vec3 forward = camera_direction(g_camera->yaw, g_camera->pitch);
    for (int i = 0; i < 3; i++) {
        l.position[i] = g_camera->position[i] * SOUND_SCALE;
        l.velocity[i] = g_camera->velocity[i] * SOUND_SCALE;
        l.orientation[i] = forward[i];
    }
    // Up is the fixed world axis (y is height), not tilted with the pitch; OpenAL does not need it
    // perpendicular to forward.
    l.orientation[3] = 0.0f;
    l.orientation[4] = 1.0f;
    l.orientation[5] = 0.0f;
    return l;
}

// The order of the tests matters: a finished source goes first whoever owns it, then sources
// without a player are kept, and only then is the id used as an index, after its range check.
sound_refresh sound_refresh_of(const sound_source& e, bool playing) {
    if (!playing)
        return sound_refresh::DROP;
    if (e.player < 0)
        return sound_refresh::KEEP;
    // An id outside the table can only be a slot that holds nobody.
    if (e.player >= PLAYERS_MAX || !g_players->players[e.player].connected)
        return sound_refresh::DROP;
    // A local source's position is relative to the listener, so writing the player's world
    // position into it would move it away from the ear.
    return e.local ? sound_refresh::KEEP : sound_refresh::FOLLOW;
}

bool sound_mixdown(std::span<const int16_t> samples, unsigned channels, std::vector<int16_t>& mono) {
    if (channels == 0)
        return false;
    // Samples that do not fill a whole frame are ignored: 7 samples in stereo give 3 frames.
    const size_t frames = samples.size() / channels;
    try {
        mono.resize(frames);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The sum is computed as int, so 32767 + 32767 does not overflow and halves back to 32767. A
    // sum of -3 gives -1.
    if (channels == 2) {  // the common case, with a constant divisor the compiler can vectorise
        for (size_t f = 0; f < frames; f++)
            mono[f] = static_cast<int16_t>((samples[2 * f] + samples[2 * f + 1]) / 2);
        return true;
    }
    // Handles any other channel count: the samples 10, -4 and 1 sum to 7 and give 2. The divisor
    // is cast to int because an unsigned one would turn a negative sum into a huge positive value.
    for (size_t f = 0; f < frames; f++) {
        int sum = 0;
        for (unsigned c = 0; c < channels; c++)
            sum += samples[f * channels + c];
        // Integer division truncates towards zero, as the stereo rule asks.
        mono[f] = static_cast<int16_t>(sum / static_cast<int>(channels));
    }
    return true;
}

// ---- start-up ---------------------------------------------------------------------------

void sound_init() {
    sound_init_on(alcOpenDevice(nullptr));
}

// On success the device belongs to this module, and sound_shutdown closes it. The context must be
// current before the calls below, since the volume and every buffer are created in it.
void sound_init_on(ALCdevice* device, const ALCint* attributes) {
    if (!device) {
        g_on = false;
        LOG_WARN("Could not open sound device!");
        return;
    }
    // alcMakeContextCurrent(nullptr) reports success, so a context that could not
    // be created is refused here rather than leaving sound on without a context.
    ALCcontext* context = alcCreateContext(device, attributes);
    if (!context || !alcMakeContextCurrent(context)) {
        g_on = false;
        LOG_WARN("Could not enter sound device context!");
        return;
    }
    // The list has to exist before the first sound_create can add to it.
    locked_list_create(g_sources, SOUND_SOURCES_CAPACITY);
    alDistanceModel(AL_LINEAR_DISTANCE_CLAMPED);
    sound_volume(settings.volume);
    for (const sound_file& f : sound_files)
        sound_load(record(f.id), f.path, f.max);
}

// Returns at once if start-up failed or shutdown already ran, because g_on is false in both cases.
void sound_shutdown() {
    if (!g_on)
        return;
    // Sources and buffers go before the context, so the device closes clean
    // instead of reporting objects it still holds.
    locked_list_walk(g_sources, locked_list_moved::VISIT_NOW, [](sound_source& src) {
        // Returning true removes the entry. VISIT_NOW has the entry moved into the freed place
        // handled in this same walk, so no source is skipped.
        alSourceStop(src.source);
        alDeleteSources(1, &src.source);
        return true;
    });
    // Buffers come after the sources because OpenAL refuses to delete a buffer that is still
    // attached to a source.
    for (const sound_file& f : sound_files) {
        if (record(f.id).buffer) {
            alDeleteBuffers(1, &record(f.id).buffer);
            record(f.id).buffer = 0;
        }
    }
    // The device is looked up through the context, so this must happen before the context is
    // destroyed. Both are null when sound was switched on without a device.
    ALCcontext* context = alcGetCurrentContext();
    ALCdevice* device = context ? alcGetContextsDevice(context) : nullptr;
    // A context must not be current when it is destroyed.
    alcMakeContextCurrent(nullptr);
    if (context)
        alcDestroyContext(context);
    if (device)
        alcCloseDevice(device);
    g_on = false;
}

void sound_load(sound& s, const char* path, float max) {
    if (!g_on)
        return;
    wav_sound wav;
    const wav_error e = wav_read_file(path, wav);
    if (e != wav_error::NONE) {
        LOG_ERROR("%s: %s", path, wav_error_text(e));
        LOG_FATAL("Could not load sound %s", path);
    }
    std::vector<int16_t> mixed;
    if (wav.channels > 1) {
        if (!sound_mixdown(wav.samples, wav.channels, mixed))
            LOG_FATAL_ALLOC("sound_load");
        wav.samples = std::vector<int16_t>();  // the file's block is not kept
    }
    // Views whichever vector holds the mono samples; neither may change until al_buffer has copied
    // them.
    const std::span<const int16_t> mono = wav.channels > 1 ? std::span<const int16_t>(mixed)
                                                           : std::span<const int16_t>(wav.samples);
    s.buffer = al_buffer(mono, wav.sample_rate);
    // Only a warning: the effect keeps buffer 0 and its distances, and the game goes on without
    // hearing it.
    if (!s.buffer)
        LOG_WARN("Could not create a sound buffer for %s", path);
    s.min = SOUND_MIN_DISTANCE;
    s.max = max;
}

// ---- playing -------------------------------------------------------------------------------

void sound_create(bool local, const sound& s, int player, float x, float y, float z) {
    if (!g_on || g_muted)  // callers check g_on too; without a context nothing may reach OpenAL
        return;
    // The hook sits after the on and muted checks but before any OpenAL call, so it works with no
    // device and nothing enters g_sources.
    if (sound_create_hook) {
        sound_create_hook(local, s, player, x, y, z);
        return;
    }
    const ALuint source = al_play(sound_place(local, s, x, y, z), s.buffer);
    if (!source)
        return;
    // The player id is stored rather than a pointer; sound_update looks the player up again each
    // frame.
    locked_list_add(g_sources, sound_source{source, static_cast<uint8_t>(local ? 1 : 0), player});
}

void sound_create_local(const sound& s) {
    if (g_on)
        sound_create(true, s, -1, 0.0f, 0.0f, 0.0f);
}

// The position passed is only the starting point. The id must be the player's index in the
// attached table, as later frames read position and velocity from there.
void sound_create_player(const sound& s, const Player& p, int id) {
    if (g_on)
        sound_create(false, s, id, p.pos[0], p.pos[1], p.pos[2]);
}

const sound* sound_of_player_sound(player_sound which) {
    switch (which) {
    case player_sound::JUMP: return &record(sound_id::JUMP);
    case player_sound::JUMP_WATER: return &record(sound_id::JUMP_WATER);
    case player_sound::LAND: return &record(sound_id::LAND);
    case player_sound::LAND_WATER: return &record(sound_id::LAND_WATER);
    case player_sound::HURT_FALL: return &record(sound_id::HURT_FALL);
    case player_sound::FOOTSTEP1: return &record(sound_id::FOOTSTEP1);
    case player_sound::FOOTSTEP2: return &record(sound_id::FOOTSTEP2);
    case player_sound::FOOTSTEP3: return &record(sound_id::FOOTSTEP3);
    case player_sound::FOOTSTEP4: return &record(sound_id::FOOTSTEP4);
    case player_sound::WADE1: return &record(sound_id::WADE1);
    case player_sound::WADE2: return &record(sound_id::WADE2);
    case player_sound::WADE3: return &record(sound_id::WADE3);
    case player_sound::WADE4: return &record(sound_id::WADE4);
    }
    // Reached only by a value outside the enum. Callers dereference the result unchecked, so a
    // fallback effect is returned instead of nullptr.
    return &record(sound_id::FOOTSTEP1);
}

const sound* sound_of_gamestate(gamestate_sound which) {
    switch (which) {
    case gamestate_sound::NONE: return nullptr;
    case gamestate_sound::INTRO: return &record(sound_id::INTRO);
    case gamestate_sound::PICKUP: return &record(sound_id::PICKUP);
    case gamestate_sound::HORN: return &record(sound_id::HORN);
    case gamestate_sound::BEEP1: return &record(sound_id::BEEP1);
    case gamestate_sound::BEEP2: return &record(sound_id::BEEP2);
    case gamestate_sound::HIT_PLAYER: return &record(sound_id::HITPLAYER);
    case gamestate_sound::DEATH: return &record(sound_id::DEATH);
    case gamestate_sound::SWITCH: return &record(sound_id::SWITCH);
    }
    return nullptr;
}

// The weapon is a raw byte, so a value matching no known weapon yields nullptr and callers must
// test for it.
const sound* sound_weapon_shot(uint8_t weapon) {
    switch (weapon) {
    case WEAPON_RIFLE: return &record(sound_id::SEMISHOOT);
    case WEAPON_SMG: return &record(sound_id::SMGSHOOT);
    case WEAPON_SHOTGUN: return &record(sound_id::SHOTGUNSHOOT);
    default: return nullptr;
    }
}

const sound* sound_weapon_reload(uint8_t weapon) {
    switch (weapon) {
    case WEAPON_RIFLE: return &record(sound_id::SEMIRELOAD);
    case WEAPON_SMG: return &record(sound_id::SMGRELOAD);
    case WEAPON_SHOTGUN: return &record(sound_id::SHOTGUNRELOAD);
    default: return nullptr;
    }
}

void sound_play_player_sounds(const player_sound_list& list) {
    if (!g_on)
        return;
    // A negative count plays nothing and a too large one stops at PLAYER_SOUNDS_MAX events.
    const int count = std::clamp(list.count, 0, PLAYER_SOUNDS_MAX);
    for (int i = 0; i < count; i++) {
        const player_sound_event& e = list.events[i];
        const sound& s = *sound_of_player_sound(e.sound);
        switch (e.mode) {
        case player_sound_mode::LOCAL:
            sound_create_local(s);
            break;
        case player_sound_mode::AT:
            // Player -1 leaves the sound where the event happened, even if the player who caused
            // it moves on.
            sound_create(false, s, -1, e.pos[0], e.pos[1], e.pos[2]);
            break;
        case player_sound_mode::FOLLOW:
            // The event's player must be a valid slot, since it indexes the table here.
            sound_create_player(s, g_players->players[e.player], e.player);
            break;
        }
    }
}

void sound_play_gamestate(gamestate_sound which) {
    if (const sound* s = sound_of_gamestate(which))
        sound_create_local(*s);
}

// ---- every frame ------------------------------------------------------------------------------

void sound_update() {
    if (!g_on)
        return;
    // The listener is moved even when nothing is playing, so a sound started later is heard from
    // the current camera position.
    al_listener(sound_listener_from_camera());
    // A removed entry's place is taken by the last one, which waits for the next frame.
    locked_list_walk(g_sources, locked_list_moved::VISIT_NEXT_WALK, [](sound_source& e) {
        switch (sound_refresh_of(e, al_playing(e.source))) {
        case sound_refresh::DROP:
            // Deleting the source and returning true belong together: returning false would keep
            // an entry with a dead name.
            alDeleteSources(1, &e.source);
            return true;
        case sound_refresh::FOLLOW:
            al_follow(e.source, g_players->players[e.player]);
            return false;
        case sound_refresh::KEEP:
            return false;
        }
        return false;
    });
}

void sound_volume(int volume) {
    if (!g_on)
        return;
    volume = std::clamp(volume, 0, SOUND_VOLUME_MAX);
    // The cast makes this a float division: volume 7 gives gain 0.7, where integers would give 0.
    alListenerf(AL_GAIN, static_cast<float>(volume) / SOUND_VOLUME_MAX);
}

int sound_volume_step(int step) {
    // Out-of-range values (a hand-edited config.ini) come back into range first.
    int v = settings.volume;
    // Only the sign of step matters. Limiting before adding holds the ends: at 10, min(10, 9) + 1
    // stays 10, and at 0, max(0, 1) - 1 stays 0.
    if (step > 0)
        v = std::min(v, SOUND_VOLUME_MAX - 1) + 1;
    else if (step < 0)
        v = std::max(v, 1) - 1;
    settings.volume = v;
    sound_volume(v);
    char text[32];
    std::snprintf(text, sizeof text, "Volume: %i", v);
    gamestate_note(0x0000FF, text);
    return v;
}

// Keeps the address, not a copy, so the table must outlive its use here.
void sound_attach(player_table& players) { g_players = &players; }

void sound_attach_camera(const camera_state& camera) { g_camera = &camera; }

const sound& sound_get(sound_id id) { return record(id); }

bool sound_on() { return g_on; }

// Changes only the flag: no device is opened or closed and playing sources are not touched.
void sound_set_on(bool on) { g_on = on; }

void sound_set_muted(bool muted) { g_muted = muted; }

unsigned sound_playing_count() { return locked_list_size(g_sources); }

// Copies only the first count elements, the part of the storage in use. The copy is a snapshot: a
// later sound_update may delete the sources it names.
std::vector<sound_source> sound_playing() {
    std::lock_guard<std::mutex> guard(g_sources.lock);
    return std::vector<sound_source>(g_sources.data.begin(), g_sources.data.begin() + g_sources.count);
}
