// WAV reader: turns a RIFF/WAVE file into interleaved signed 16-bit samples with
// their channel count and sample rate. Reads 8-, 16-, 24- and 32-bit integer PCM
// and 32-bit float (plain or in the extensible format); every other encoding is
// refused. Every file is treated as outside input: each chunk is checked against
// the end of the bytes before it is looked at, and a file that is not whole or not
// consistent fails with a reason instead of being guessed at.
//
// Threads: any thread; no shared state, no OpenAL.
// Tunables: the limits below (what a sound effect can plausibly be).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

inline constexpr unsigned WAV_CHANNELS_MAX = 8;          // 7.1 is the widest layout worth reading
inline constexpr unsigned WAV_RATE_MIN = 1000;           // Hz
inline constexpr unsigned WAV_RATE_MAX = 384000;         // Hz
inline constexpr uint64_t WAV_FILE_MAX = 64u << 20;      // bytes; our longest sound is well under 1 MiB

enum class wav_error : uint8_t {
    NONE,
    OPEN,           // the file cannot be opened or read
    TOO_LARGE,      // larger than WAV_FILE_MAX
    NOT_WAVE,       // no "RIFF" ... "WAVE" header
    TRUNCATED,      // a chunk runs past the end of the file
    NO_FMT,         // no usable "fmt " chunk
    NO_DATA,        // no "data" chunk
    FORMAT,         // an encoding or sample width that is not read
    CHANNELS,       // 0 or more than WAV_CHANNELS_MAX channels
    RATE,           // sample rate outside WAV_RATE_MIN .. WAV_RATE_MAX
    BLOCK_ALIGN,    // the frame size disagrees with channels x sample width
    PARTIAL_FRAME,  // the data size is not a whole number of frames
    NO_MEMORY,
};

struct wav_sound {
    std::vector<int16_t> samples;  // interleaved: frames x channels
    unsigned channels = 0;
    unsigned sample_rate = 0;      // Hz
};

wav_error wav_read_memory(std::span<const uint8_t> bytes, wav_sound& out);  // out is replaced only on success
wav_error wav_read_file(const char* path, wav_sound& out);                  // the same from a file
const char* wav_error_text(wav_error error);                                // short English reason
