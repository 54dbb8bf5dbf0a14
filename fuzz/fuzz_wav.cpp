// The WAV reader over arbitrary bytes, and the mixdown of what it accepts.
#include "view/sound.h"
#include "core/wav.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wav_sound w;
    if (wav_read_memory(std::span<const uint8_t>(data, size), w) != wav_error::NONE)
        return 0;
    // What the reader promises on success; a broken promise is a crash worth keeping.
    if (w.channels == 0 || w.channels > WAV_CHANNELS_MAX || w.samples.size() % w.channels != 0 ||
        w.sample_rate < WAV_RATE_MIN || w.sample_rate > WAV_RATE_MAX)
        std::abort();
    std::vector<int16_t> mono;
    if (w.channels > 1 && (!sound_mixdown(w.samples, w.channels, mono) || mono.size() * w.channels != w.samples.size()))
        std::abort();
    return 0;
}
