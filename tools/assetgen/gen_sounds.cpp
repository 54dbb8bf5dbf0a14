// The 40 sound effects: noise, filters, envelopes and tones mixed in double
// precision, faded at both ends, brought to the peak level of their kind (the
// mix table below) and written as 16-bit PCM WAV files.
#include "gen.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The mix: the peak level of each kind of sound, in dBFS. Steps and splashes
// sit far below everything, so a firefight is not drowned in footsteps; the
// interface and the weapons' mechanics are heard clearly without startling;
// hits, the player's own pain and the match's announcements come forward;
// shots are loud and explosions loudest, still a decibel short of full scale.
enum class mix : uint8_t { FOOTSTEP, MOVEMENT, INTERFACE, MECHANISM, HIT, PAIN, EVENT, COLLAPSE, SHOT, EXPLOSION };
// Rows are matched by kind and not by position, so their order is free.
struct mix_level {
    mix kind;
    double peak_db;
};
// Levels are decibels below full scale, so each 20 dB less divides the amplitude by ten: -20 gives
// a peak of 0.1.
constexpr mix_level MIX[] = {
    {mix::FOOTSTEP, -20.0},   // footsteps and wading
    {mix::MOVEMENT, -16.0},   // jumps, landings, the spade's swing
    {mix::INTERFACE, -12.0},  // beeps, tool switch, empty click
    {mix::MECHANISM, -12.0},  // reloads, cocking, the grenade's pin
    {mix::HIT, -9.0},         // bullets and spades striking, blocks placed, bounces
    {mix::PAIN, -8.0},        // a fall that hurts, a death
    {mix::EVENT, -6.0},       // intel pickup, the horn, the intro
    {mix::COLLAPSE, -5.0},    // a structure coming down
    {mix::SHOT, -3.0},        // the three guns
    {mix::EXPLOSION, -1.0},   // grenades, on land and in water
};

// Scans the table for the first matching row. A kind without a row falls through to -12 dB, the
// level of the interface sounds.
double mix_peak_db(mix kind) {
    for (const mix_level& m : MIX)
        if (m.kind == kind) return m.peak_db;
    return -12.0;
}

// Samples have no fixed range while a sound is being built. write_wav scales the finished peak, so
// gains matter only relative to other parts of the same sound. The length of `left` is the length
// of the sound.
struct sound {
    int rate = 22050;
    int channels = 1;
    std::vector<double> left, right;  // right unused for mono
};

sound make(double seconds, int rate = 22050, int channels = 1) {
    sound s;
    s.rate = rate;
    s.channels = channels;
    // Rounds to the nearest sample, so 0.3 s at 22050 Hz gives 6615. The effects start from this
    // silence and either assign or add to it.
    const size_t n = size_t(std::floor(seconds * rate + 0.5));
    s.left.assign(n, 0.0);
    // Mono leaves `right` empty, so callers must test `channels` before indexing it.
    if (channels == 2) s.right.assign(n, 0.0);
    return s;
}

// One-pole filters; `cut` is the cut-off in Hz.
struct one_pole {
    // `a` is the share of the gap to the input closed per sample, and `y` is the last output.
    double a = 0, y = 0;
};
one_pole lowpass(double cut, int rate) {
    one_pole f;
    // Standard one-pole coefficient: 500 Hz at 22050 Hz gives 1 - exp(-0.142), about 0.13. A
    // higher cut-off moves `a` towards 1, where the input passes unchanged.
    f.a = 1.0 - assetgen_exp(-2.0 * ASSETGEN_PI * cut / rate);
    return f;
}
double lp(one_pole& f, double x) { return f.y += f.a * (x - f.y); }
// The high-pass is what the low-pass leaves behind. It advances the same state, so one filter must
// not serve both lp and hp for the same sample.
double hp(one_pole& f, double x) { return x - lp(f, x); }

// Resonant band-pass (state-variable filter) whose centre may move per sample.
struct band {
    double low = 0, bandv = 0;
};
// The coefficient is worked out on each call, which lets callers sweep the centre without
// resetting the filter.
double bp(band& f, double x, double centre, double q, int rate) {
    // The centre is capped at a fifth of the rate, 4410 Hz at 22050, which holds g to about 1.18.
    // This form of filter becomes unstable when g grows much larger.
    const double g = 2.0 * assetgen_sin(ASSETGEN_PI * std::min(centre, rate * 0.2) / rate);
    // The order matters: `low` uses the previous band value, then `high` uses the new `low`.
    // Updating all of them from old values would change the filter's damping.
    f.low += g * f.bandv;
    // A larger q means less damping, hence a narrower band that rings longer.
    const double high = x - f.low - f.bandv / q;
    f.bandv += g * high;
    return f.bandv;
}

// Envelope: linear attack then exponential decay with time constant `tau`.
double env(double t, double attack, double tau) {
    // Negative time is silent, so a caller can delay a layer by subtracting from t, as the water
    // explosion does.
    if (t < 0) return 0;
    // With an attack of zero this branch is never taken, so there is no division by zero.
    if (t < attack) return t / attack;
    // Starts at exactly 1 where the attack ends, then falls to about 37 percent after each further
    // `tau`.
    return assetgen_exp(-(t - attack) / tau);
}

// Phase counts whole cycles, not radians: 0.25 is the crest and 1.0 is back at the start.
double tone(double phase_cycles) { return assetgen_sin(2.0 * ASSETGEN_PI * phase_cycles); }

// Adds a short filtered-noise click at time t0.
void click(sound& s, assetgen_rng& rng, double t0, double gain, double centre, double tau) {
    // A fresh filter per click, so no ringing carries over from an earlier one.
    band f;
    const int i0 = int(t0 * s.rate);
    // Six time constants plus 2 ms, by which point the envelope is below 0.3 percent. With tau
    // 0.004 that is 573 samples at 22050 Hz.
    const int len = int((tau * 6 + 0.002) * s.rate);
    // A click that runs past the end of the sound is cut there, and it then draws fewer random
    // numbers too.
    for (int i = 0; i < len && i0 + i < int(s.left.size()); i++) {
        const double t = double(i) / s.rate;
        // Takes one draw per sample from the caller's generator, so changing a click's length or
        // place in the sequence changes all noise drawn after it.
        const double v = bp(f, assetgen_rng_signed(rng), centre, 4.0, s.rate) * env(t, 0.0004, tau) * gain;
        s.left[size_t(i0 + i)] += v;
        if (s.channels == 2) s.right[size_t(i0 + i)] += v;
    }
}

// Adds a noise slide whose band moves from c0 to c1 Hz over [t0, t0 + dur].
void slide(sound& s, assetgen_rng& rng, double t0, double dur, double gain, double c0, double c1) {
    band f;
    const int i0 = int(t0 * s.rate), len = int(dur * s.rate);
    for (int i = 0; i < len && i0 + i < int(s.left.size()); i++) {
        const double u = double(i) / len;
        // Half a sine: zero at the start, full in the middle and back towards zero, so the slide
        // needs no separate envelope.
        const double shape = assetgen_sin(ASSETGEN_PI * u);
        const double v = bp(f, assetgen_rng_signed(rng), c0 + (c1 - c0) * u, 3.0, s.rate) * shape * gain;
        s.left[size_t(i0 + i)] += v;
        if (s.channels == 2) s.right[size_t(i0 + i)] += v;
    }
}

// Adds a decaying sine (optionally gliding) at time t0.
void ping(sound& s, double t0, double f0, double f1, double gain, double tau, double dur) {
    const int i0 = int(t0 * s.rate), len = int(dur * s.rate);
    double phase = 0;
    for (int i = 0; i < len && i0 + i < int(s.left.size()); i++) {
        const double t = double(i) / s.rate, u = double(i) / len;
        // The phase is summed step by step because the frequency moves. Multiplying the current
        // frequency by t would overshoot: a glide from 500 to 900 Hz would end sounding like 1300.
        phase += (f0 + (f1 - f0) * u) / s.rate;
        const double v = tone(phase) * env(t, 0.002, tau) * gain;
        s.left[size_t(i0 + i)] += v;
        if (s.channels == 2) s.right[size_t(i0 + i)] += v;
    }
}

// Soft saturation (a rational tanh) after a gain: loud transients are rounded off
// so the body of a shot or blast is not lost under a single peak.
void drive(sound& s, double gain) {
    auto sat = [](double x) {
        // The curve reaches exactly 1 at x = 3 (3 * 36 / 108) and would keep growing beyond it, so
        // the limit joins without a step.
        if (x > 3) return 1.0;
        if (x < -3) return -1.0;
        return x * (27 + x * x) / (27 + 9 * x * x);
    };
    // The tiny floor keeps a silent sound from dividing by zero. Both channels share one peak,
    // which preserves the stereo balance.
    double peak = 1e-9;
    for (double v : s.left) peak = std::max(peak, std::fabs(v));
    for (double v : s.right) peak = std::max(peak, std::fabs(v));
    // Dividing by the peak first makes `gain` act alike on quiet and loud input. With gain 4, a
    // sample at a quarter of the peak becomes x = 1 and comes out at 28 / 36, about 0.78.
    for (double& v : s.left) v = sat(v / peak * gain);
    for (double& v : s.right) v = sat(v / peak * gain);
}

// ---- the effects -----------------------------------------------------------------
sound footstep(uint32_t seed) {
    assetgen_rng rng{seed};
    // The remainders of the seed vary length, brightness and pitch separately. Seed 11759, the
    // first footstep, gives 0.16 s, a 1650 Hz cut-off and a 118 Hz thump.
    sound s = make(0.12 + 0.02 * (seed % 3));
    one_pole f = lowpass(900 + 250 * (seed % 4), s.rate);
    const double thump = 70 + 12 * (seed % 5);
    for (size_t i = 0; i < s.left.size(); i++) {
        const double t = double(i) / s.rate;
        // This assigns rather than adds, so it has to run before the click is mixed in.
        s.left[i] = lp(f, assetgen_rng_signed(rng)) * env(t, 0.003, 0.025) * 2.0 + tone(thump * t) * env(t, 0.002, 0.03) * 0.6;
    }
    click(s, rng, 0.03 + 0.005 * (seed % 3), 0.25, 2500, 0.004);  // grit under the sole
    return s;
}

sound wade(uint32_t seed) {
    assetgen_rng rng{seed};
    sound s = make(0.3);
    band f;
    for (size_t i = 0; i < s.left.size(); i++) {
        const double t = double(i) / s.rate;
        // The centre swings 500 Hz either way, 9 to 12 times a second, around a base of 900, 1200
        // or 1500 Hz chosen by the seed.
        const double centre = 900 + 500 * tone(t * (9 + seed % 4)) + 300 * (seed % 3);
        s.left[i] = bp(f, assetgen_rng_signed(rng), centre, 2.0, s.rate) * env(t, 0.03, 0.09);
    }
    // Three short rising tones 60 ms apart, like bubbles. For a seed divisible by 4 they glide 500
    // to 900, 630 to 1050 and 760 to 1200 Hz.
    for (int k = 0; k < 3; k++) ping(s, 0.05 + 0.06 * k, 500 + 130 * k + 40 * (seed % 4), 900 + 150 * k, 0.12, 0.02, 0.06);
    return s;
}

sound swish(uint32_t seed, double seconds, double c0, double c1) {
    assetgen_rng rng{seed};
    sound s = make(seconds);
    slide(s, rng, 0.0, seconds, 1.0, c0, c1);
    return s;
}

sound thud(uint32_t seed, double seconds, double freq, double noise) {
    assetgen_rng rng{seed};
    sound s = make(seconds);
    one_pole f = lowpass(500, s.rate);
    for (size_t i = 0; i < s.left.size(); i++) {
        const double t = double(i) / s.rate;
        // The squared term lowers the pitch by 16 Hz per second, so a 70 Hz thud of 0.2 s ends
        // near 67 Hz. The decay scales with the length, leaving about 2 percent at the end.
        s.left[i] = tone(freq * t - 8.0 * t * t) * env(t, 0.002, seconds / 4) +
                    lp(f, assetgen_rng_signed(rng)) * env(t, 0.001, 0.03) * noise;
    }
    return s;
}

sound splash(uint32_t seed, double seconds, double size) {
    assetgen_rng rng{seed};
    sound s = make(seconds);
    band f;
    one_pole low = lowpass(300, s.rate);
    for (size_t i = 0; i < s.left.size(); i++) {
        const double t = double(i) / s.rate;
        const double n = assetgen_rng_signed(rng);
        // The band falls from 1400 to 800 Hz over the sound. The second layer is a short low thump
        // from the same noise sample, weighted by `size`.
        s.left[i] = bp(f, n, 1400 - 600 * t / seconds, 1.2, s.rate) * env(t, 0.01, seconds * 0.3) +
                    lp(low, n) * env(t, 0.002, 0.06) * size * 3.0;
    }
    for (int k = 0; k < 6; k++) {
        // One draw per statement: compilers evaluate function arguments in different orders.
        const double t0 = 0.08 + assetgen_rng_unit(rng) * seconds * 0.6;
        const double f0 = 400 + assetgen_rng_unit(rng) * 700;
        const double f1 = 900 + assetgen_rng_unit(rng) * 900;
        ping(s, t0, f0, f1, 0.1, 0.015, 0.05);
    }
    return s;
}

sound explosion(uint32_t seed, double seconds, bool water) {
    assetgen_rng rng{seed};
    sound s = make(seconds, 22050, 2);
    // Each channel has its own filters, since shared state would mix left into right.
    one_pole fl = lowpass(water ? 350 : 1200, s.rate), fr = lowpass(water ? 350 : 1200, s.rate);
    one_pole rl = lowpass(120, s.rate), rr = lowpass(120, s.rate);
    for (size_t i = 0; i < s.left.size(); i++) {
        const double t = double(i) / s.rate;
        const double boom = env(t, 0.004, water ? 0.25 : 0.18);
        const double rumble = env(t, 0.02, seconds * 0.35);
        // Both channels get this same falling tone, so the deepest part stays centred. It starts
        // at 45 Hz and drops 12 Hz per second.
        const double sub = tone(45 * t - 6 * t * t) * env(t, 0.005, 0.3);
        // Separate noise for each side and layer makes the blast sound wide. Declarators are
        // evaluated left to right, so the order of the draws is fixed.
        const double n0 = assetgen_rng_signed(rng), n1 = assetgen_rng_signed(rng);
        const double n2 = assetgen_rng_signed(rng), n3 = assetgen_rng_signed(rng);
        s.left[i] = lp(fl, n0) * boom * 2.2 + lp(rl, n1) * rumble * 6.0 + sub * 0.7;
        s.right[i] = lp(fr, n2) * boom * 2.2 + lp(rr, n3) * rumble * 6.0 + sub * 0.7;
    }
    // Saturates the blast alone. The hiss and debris are added afterwards so they are not squashed
    // along with it.
    drive(s, 2.5);
    if (water) {
        // The altered seed gives the splash a different noise sequence from the blast. It is mono
        // and goes equally to both sides.
        sound hiss = splash(seed ^ 0x77u, seconds, 0.5);
        for (size_t i = 0; i < s.left.size() && i < hiss.left.size(); i++) {
            // The shifted time holds the hiss back for 0.15 s, then brings it in over 50 ms as the
            // boom fades.
            const double v = hiss.left[i] * 0.6 * env(double(i) / s.rate - 0.15, 0.05, 0.4);
            s.left[i] += v;
            s.right[i] += v;
        }
    } else {
        for (int k = 0; k < 25; k++) {  // debris ticking down after the blast
            const double t0 = 0.15 + assetgen_rng_unit(rng) * seconds * 0.5;
            const double centre = 1500 + assetgen_rng_unit(rng) * 2000;
            click(s, rng, t0, 0.15, centre, 0.004);
        }
    }
    return s;
}

sound metal(uint32_t seed, double seconds, double base, double gain_noise) {
    assetgen_rng rng{seed};
    sound s = make(seconds);
    // Inharmonic partials, close to the bending modes of a free metal bar. Whole-number ratios
    // would sound like a musical note instead.
    const double ratios[] = {1.0, 2.76, 5.40, 8.93};
    // Higher partials are quieter and die sooner: gains run 0.5, 0.25, 0.17, 0.125 and decay times
    // from a third to a sixth of the length.
    for (int k = 0; k < 4; k++) ping(s, 0.0, base * ratios[k], base * ratios[k], 0.5 / (k + 1), seconds / (3 + k), seconds);
    click(s, rng, 0.0, gain_noise, base * 3, 0.002);
    return s;
}

sound gunshot(uint32_t seed, double seconds, int rate, double crack_cut, double crack_gain, double body_freq,
              double body_tau, double tail_tau) {
    assetgen_rng rng{seed};
    sound s = make(seconds, rate);
    // Body and tail cut-offs follow the body frequency: at 120 Hz they are 960 and 480 Hz, so a
    // lower gun also gets a darker echo.
    one_pole hi = lowpass(crack_cut, rate), body = lowpass(body_freq * 8, rate), tail = lowpass(body_freq * 4, rate);
    for (size_t i = 0; i < s.left.size(); i++) {
        const double t = double(i) / rate;
        // One noise sample feeds all three layers, so crack, punch and echo are heard as a single
        // event.
        const double n = assetgen_rng_signed(rng);
        const double crack = hp(hi, n) * env(t, 0.0003, 0.008) * crack_gain;
        const double punch = lp(body, n) * env(t, 0.001, body_tau) * 2.5 + tone(body_freq * t - 20 * t * t) * env(t, 0.001, body_tau) * 0.8;
        const double echo = lp(tail, n) * env(t, 0.01, tail_tau) * 1.2;
        s.left[i] = crack + punch + echo;
    }
    drive(s, 4.0);
    return s;
}

// `events` carries no length of its own, so `count` must equal the number of rows.
sound mechanism(uint32_t seed, double seconds, const double (*events)[3], int count) {
    // events: (time, kind, pitch): kind 0 click, 1 slide forward, 2 slide back, 3 clack
    assetgen_rng rng{seed};
    sound s = make(seconds);
    for (int i = 0; i < count; i++) {
        const double t = events[i][0], pitch = events[i][2];
        switch (int(events[i][1])) {
            case 0: click(s, rng, t, 0.9, pitch, 0.003); break;
            case 1: slide(s, rng, t, 0.12, 0.35, pitch * 0.6, pitch); break;
            case 2: slide(s, rng, t, 0.12, 0.35, pitch, pitch * 0.6); break;
            // Kind 3, and any value other than 0 to 2, is a clack: a longer click over a short low
            // ring. Pitch 1500 rings from 525 down to 495 Hz.
            default:
                click(s, rng, t, 1.0, pitch, 0.005);
                ping(s, t, pitch * 0.35, pitch * 0.33, 0.25, 0.02, 0.08);
                break;
        }
    }
    drive(s, 2.5);
    return s;
}

sound tones(const double (*notes)[3], int count, double seconds, int rate, int channels, double harm) {
    // notes: (start, duration, frequency); a soft square-ish organ voice
    sound s = make(seconds, rate, channels);
    // Notes are added together, so rows with equal start times form a chord and overlapping ones
    // blend.
    for (int k = 0; k < count; k++) {
        const double t0 = notes[k][0], dur = notes[k][1], f = notes[k][2];
        const int i0 = int(t0 * rate), len = int(dur * rate);
        // Spreads successive stereo notes between 0.2 and 0.8. The first sits in the centre and
        // the second at about 0.72, to the right.
        const double pan = channels == 2 ? 0.5 + 0.3 * tone(k * 0.13) : 0.5;
        for (int i = 0; i < len && i0 + i < int(s.left.size()); i++) {
            const double t = double(i) / rate;
            const double vib = 1.0 + 0.004 * tone(5.5 * t);
            const double ph = f * vib * t;
            // Only odd harmonics are added, which gives the square-like colour. With `harm` at 0
            // the voice is a plain sine, as the beeps use.
            double v = tone(ph) + harm * tone(3 * ph) / 3 + harm * tone(5 * ph) / 5 * 0.6;
            // Ramps the last 30 ms down to zero, because the envelope alone would still be well
            // above silence when the note stops.
            const double fade = std::min(1.0, (dur - t) / 0.03);
            v *= env(t, 0.01, dur * 0.8) * std::max(fade, 0.0);
            // The two gains sum to 2 for any pan, so a centred note keeps gain 1 on each side.
            s.left[size_t(i0 + i)] += v * (channels == 2 ? 2 * (1 - pan) : 1.0);
            if (channels == 2) s.right[size_t(i0 + i)] += v * 2 * pan;
        }
    }
    return s;
}

sound groan(uint32_t seed) {
    assetgen_rng rng{seed};
    sound s = make(0.8);
    band f1, f2;
    double phase = 0;
    for (size_t i = 0; i < s.left.size(); i++) {
        const double t = double(i) / s.rate;
        // The pitch slides from 190 to 100 Hz over the 0.8 s, again by summing phase so the glide
        // stays exact.
        phase += (190 - 90 * t / 0.8) / s.rate;
        const double saw = 2.0 * (phase - std::floor(phase)) - 1.0 + 0.1 * assetgen_rng_signed(rng);
        // Two resonances at fixed centres act like the formants of a voice: they stay put while
        // the pitch falls beneath them.
        const double v = bp(f1, saw, 700, 5, s.rate) + bp(f2, saw, 1150, 6, s.rate) * 0.6;
        s.left[i] = v * env(t, 0.03, 0.35);
    }
    // Must be made with the same length as `s`, since the loop below indexes it by the size of `s`
    // alone.
    sound hit = thud(seed + 1, 0.8, 80, 1.0);
    for (size_t i = 0; i < s.left.size(); i++) s.left[i] += hit.left[i] * 0.6;
    return s;
}

sound rubble(uint32_t seed) {
    assetgen_rng rng{seed};
    sound s = make(1.1);
    one_pole f = lowpass(400, s.rate);
    for (size_t i = 0; i < s.left.size(); i++) {
        const double t = double(i) / s.rate;
        s.left[i] = lp(f, assetgen_rng_signed(rng)) * env(t, 0.01, 0.3) * 2.0;
    }
    for (int k = 0; k < 60; k++) {
        const double u = assetgen_rng_unit(rng);
        const double gain = 0.3 + 0.5 * assetgen_rng_unit(rng);
        const double centre = 600 + assetgen_rng_unit(rng) * 1800;
        // Squaring the draw crowds the clicks towards the start, so the fall thins out: 0.5 lands
        // at 0.225 s rather than 0.45.
        click(s, rng, u * u * 0.9, gain, centre, 0.006);
    }
    return s;
}

// ---- output ----------------------------------------------------------------------
void put16(std::vector<uint8_t>& b, uint32_t v) {
    // Low byte first, as WAV requires, whatever the byte order of the machine.
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// Takes the sound by value because the fades change it in place.
bool write_wav(const std::string& path, sound s, mix kind) {
    const size_t n = s.left.size();
    // Fades of 4 ms at both ends so nothing clicks, then the kind's peak.
    const size_t fade = size_t(s.rate * 0.004);
    for (size_t i = 0; i < fade && i < n; i++) {
        const double g = double(i) / fade;
        s.left[i] *= g;
        s.left[n - 1 - i] *= g;
        if (s.channels == 2) {
            s.right[i] *= g;
            s.right[n - 1 - i] *= g;
        }
    }
    // Measured after the fades, since they may lower the loudest sample. One peak for both
    // channels keeps their balance.
    double peak = 1e-9;
    for (size_t i = 0; i < n; i++) {
        peak = std::max(peak, std::fabs(s.left[i]));
        if (s.channels == 2) peak = std::max(peak, std::fabs(s.right[i]));
    }
    const double ln10 = 2.302585092994045684;
    // The loudest sample lands on the level of its kind: -20 dB gives 3276.7, -6 dB about 16422.
    const double scale = assetgen_exp(mix_peak_db(kind) / 20.0 * ln10) * 32767.0 / peak;  // 10^(dB/20)
    std::vector<uint8_t> b;
    const uint32_t data = uint32_t(n * s.channels * 2);
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own first 8 bytes: 4 for the WAVE tag, 24 for the format chunk
    // and 8 for the data header make 36.
    put32(b, 36 + data);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    // Size of the PCM format chunk body, the six fields that follow.
    put32(b, 16);
    put16(b, 1);  // PCM
    put16(b, uint32_t(s.channels));
    put32(b, uint32_t(s.rate));
    // Bytes per second, then bytes per frame; both must agree with the rate, channels and 16-bit
    // width written around them.
    put32(b, uint32_t(s.rate * s.channels * 2));
    put16(b, uint32_t(s.channels * 2));
    put16(b, 16);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32(b, data);
    for (size_t i = 0; i < n; i++)
        for (int c = 0; c < s.channels; c++) {
            // Channels are interleaved, left before right in each frame.
            const double v = (c ? s.right[i] : s.left[i]) * scale;
            const int q = int(std::floor(v + 0.5));
            // Clamped before narrowing, because a value out of range would wrap to the opposite
            // sign and be heard as a loud click.
            put16(b, uint32_t(uint16_t(int16_t(std::clamp(q, -32768, 32767)))));
        }
    return assetgen_write_file(path, b.data(), b.size());
}

}  // namespace

bool assetgen_sounds(const std::string& root) {
    const std::string dir = root + "/wav/";
    if (!assetgen_make_dirs(dir)) return false;
    bool ok = true;
    // A failed write is remembered in `ok`, but the remaining sounds are still written.
    auto out = [&](const char* name, mix kind, const sound& s) { ok &= write_wav(dir + name, s, kind); };
    for (uint32_t i = 1; i <= 4; i++) {
        // The temporary string lives until the whole call ends, so the pointer from c_str stays
        // valid inside `out`.
        out(("footstep" + std::to_string(i) + ".wav").c_str(), mix::FOOTSTEP, footstep(0xF00 + i * 7919));
        out(("wade" + std::to_string(i) + ".wav").c_str(), mix::FOOTSTEP, wade(0xA0E + i * 104729));
    }
    out("jump.wav", mix::MOVEMENT, swish(0x301, 0.22, 600, 2200));
    out("land.wav", mix::MOVEMENT, thud(0x302, 0.2, 70, 1.5));
    out("waterjump.wav", mix::MOVEMENT, splash(0x303, 0.4, 0.6));
    out("waterland.wav", mix::MOVEMENT, splash(0x304, 0.55, 1.2));
    out("explode.wav", mix::EXPLOSION, explosion(0x401, 1.7, false));
    out("waterexplode.wav", mix::EXPLOSION, explosion(0x402, 1.5, true));
    out("grenadebounce.wav", mix::HIT, metal(0x403, 0.15, 1400, 0.6));
    out("pin.wav", mix::MECHANISM, metal(0x404, 0.25, 2600, 0.9));
    out("fallhurt.wav", mix::PAIN, thud(0x405, 0.4, 55, 2.0));
    {
        // A rising major arpeggio. Each note starts 10 ms before the one ahead of it ends, so
        // there is no gap.
        const double notes[][3] = {{0.0, 0.09, 784}, {0.08, 0.09, 988}, {0.16, 0.14, 1175}};
        out("pickup.wav", mix::EVENT, tones(notes, 3, 0.32, 22050, 1, 0.2));
    }
    {
        // Equal start times make a major chord, and the strong harmonics give it a brassy edge.
        const double notes[][3] = {{0.0, 1.25, 233}, {0.0, 1.25, 294}, {0.0, 1.25, 349}};
        out("horn.wav", mix::EVENT, tones(notes, 3, 1.3, 22050, 2, 0.9));
    }
    out("semishoot.wav", mix::SHOT, gunshot(0x501, 0.5, 44100, 2500, 1.6, 120, 0.05, 0.12));
    {
        const double ev[][3] = {{0.1, 0, 2200}, {0.25, 2, 1800}, {0.55, 3, 1500}, {0.95, 0, 2600},
                                {1.2, 1, 1800}, {1.45, 3, 2000}};
        out("semireload.wav", mix::MECHANISM, mechanism(0x502, 1.7, ev, 6));
    }
    out("smgshoot.wav", mix::SHOT, gunshot(0x503, 0.25, 44100, 3500, 1.2, 180, 0.025, 0.05));
    {
        const double ev[][3] = {{0.08, 0, 1700}, {0.3, 3, 1300}, {0.75, 0, 2400}, {0.95, 2, 2000},
                                {1.1, 3, 2300}};
        out("smgreload.wav", mix::MECHANISM, mechanism(0x504, 1.4, ev, 5));
    }
    // The lowest body and crack cut-off with the longest decays make this the heaviest of the
    // three guns.
    out("shotgunshoot.wav", mix::SHOT, gunshot(0x505, 0.6, 44100, 1200, 0.5, 60, 0.11, 0.22));
    {
        const double ev[][3] = {{0.1, 0, 1200}, {0.3, 3, 1000}, {0.7, 0, 1250}, {0.9, 3, 1000},
                                {1.3, 0, 1150}, {1.5, 3, 1050}, {1.8, 2, 1300}, {2.0, 1, 1300}};
        out("shotgunreload.wav", mix::MECHANISM, mechanism(0x506, 2.25, ev, 8));
    }
    {
        const double ev[][3] = {{0.03, 2, 1400}, {0.18, 3, 1100}, {0.3, 1, 1400}, {0.42, 3, 1600}};
        out("cock.wav", mix::MECHANISM, mechanism(0x507, 0.55, ev, 4));
    }
    out("hitground.wav", mix::HIT, thud(0x601, 0.15, 180, 2.5));
    out("hitplayer.wav", mix::HIT, thud(0x602, 0.2, 95, 3.0));
    {
        // Mixed by hand: the click comes from its own generator and adds a sharp edge on top of
        // the knock.
        sound s = thud(0x603, 0.16, 420, 0.8);  // wooden knock of a placed block
        assetgen_rng rng{0x604};
        click(s, rng, 0.0, 0.8, 3000, 0.002);
        out("build.wav", mix::HIT, s);
    }
    out("woosh.wav", mix::MOVEMENT, swish(0x605, 0.3, 400, 2800));
    out("whack.wav", mix::HIT, thud(0x606, 0.22, 130, 4.0));
    out("death.wav", mix::PAIN, groan(0x607));
    {
        // The second beep is exactly an octave above the first.
        const double n1[][3] = {{0.0, 0.15, 660}};
        const double n2[][3] = {{0.0, 0.15, 1320}};
        out("beep1.wav", mix::INTERFACE, tones(n1, 1, 0.16, 22050, 1, 0.0));
        out("beep2.wav", mix::INTERFACE, tones(n2, 1, 0.16, 22050, 1, 0.0));
    }
    {
        const double ev[][3] = {{0.01, 0, 2400}, {0.05, 0, 1600}};
        out("switch.wav", mix::INTERFACE, mechanism(0x701, 0.12, ev, 2));
        const double e2[][3] = {{0.01, 0, 3200}};
        out("empty.wav", mix::INTERFACE, mechanism(0x702, 0.1, e2, 1));
    }
    {
        // The last three rows sound together as the closing chord. They end at 3.0 s, leaving 0.1
        // s of silence.
        const double notes[][3] = {{0.0, 0.3, 392}, {0.3, 0.3, 523}, {0.6, 0.3, 659}, {0.9, 0.6, 784},
                                   {1.5, 0.3, 659}, {1.8, 1.2, 784}, {1.8, 1.2, 523}, {1.8, 1.2, 392}};
        out("intro.wav", mix::EVENT, tones(notes, 8, 3.1, 44100, 2, 0.35));
    }
    out("debris.wav", mix::COLLAPSE, rubble(0x801));
    out("bounce.wav", mix::HIT, metal(0x802, 0.12, 3600, 0.4));
    {
        sound s = gunshot(0x803, 0.22, 22050, 3000, 1.4, 300, 0.02, 0.05);  // a round striking a block
        assetgen_rng rng{0x804};
        // Added after gunshot has saturated its own layers, so this falling whine keeps its shape
        // over the strike.
        slide(s, rng, 0.02, 0.18, 0.3, 3000, 1200);
        out("impact.wav", mix::HIT, s);
    }
    // True only when the folder was made and each write reported success.
    return ok;
}
