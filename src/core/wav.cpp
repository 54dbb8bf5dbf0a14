#include "core/wav.h"

#include "core/file.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr uint16_t TAG_PCM = 1;
constexpr uint16_t TAG_FLOAT = 3;
constexpr uint16_t TAG_EXTENSIBLE = 0xFFFE;
constexpr size_t FMT_SIZE = 16;             // the fields every format chunk has
constexpr size_t FMT_EXTENSIBLE_SIZE = 40;  // ... up to the end of the sub-format tag's GUID

uint16_t u16_at(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

uint32_t u32_at(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

bool id_at(std::span<const uint8_t> b, size_t at, const char* id) {
    return std::memcmp(b.data() + at, id, 4) == 0;
}

struct chunk {
    size_t at = 0;    // offset of the body
    size_t size = 0;  // body bytes, all inside the file
    bool found = false;
};

int16_t sample_from_float(float f) {
    if (std::isnan(f))
        return 0;
    if (f > 1.0f)
        f = 1.0f;
    if (f < -1.0f)
        f = -1.0f;
    return static_cast<int16_t>(std::lrint(f * 32767.0f));
}

// Caller has checked that `bytes` holds `count` samples of `width` bytes. One
// loop per encoding: a branch per sample costs more than the conversion itself.
void convert(std::span<const uint8_t> bytes, uint16_t tag, unsigned width, size_t count, int16_t* out) {
    if (count == 0)  // an empty vector's data() may be null, which memcpy must not see
        return;
    const uint8_t* p = bytes.data();
    if (width == 2) {
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(out, p, count * 2);
        } else {
            for (size_t i = 0; i < count; i++, p += 2)
                out[i] = static_cast<int16_t>(p[0] | p[1] << 8);
        }
    } else if (width == 1) {  // 8-bit PCM is unsigned with its middle at 128
        for (size_t i = 0; i < count; i++)
            out[i] = static_cast<int16_t>((p[i] - 128) * 256);
    } else if (width == 3) {  // the two most significant bytes
        for (size_t i = 0; i < count; i++, p += 3)
            out[i] = static_cast<int16_t>(p[1] | p[2] << 8);
    } else if (tag == TAG_FLOAT) {
        for (size_t i = 0; i < count; i++, p += 4) {
            const uint32_t bits = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                  static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
            float f;
            std::memcpy(&f, &bits, sizeof f);
            out[i] = sample_from_float(f);
        }
    } else {
        for (size_t i = 0; i < count; i++, p += 4)
            out[i] = static_cast<int16_t>(p[2] | p[3] << 8);
    }
}

}  // namespace

wav_error wav_read_memory(std::span<const uint8_t> b, wav_sound& out) {
    if (b.size() > WAV_FILE_MAX)
        return wav_error::TOO_LARGE;
    if (b.size() < 12 || !id_at(b, 0, "RIFF") || !id_at(b, 8, "WAVE"))
        return wav_error::NOT_WAVE;

    // The RIFF size may end the chunk list before the end of the file (trailing
    // bytes are not ours to read). Writers that stream leave it 0 or too large;
    // the file's own length bounds it then.
    size_t end = b.size();
    const uint64_t riff_end = 8 + static_cast<uint64_t>(u32_at(b, 4));
    if (riff_end >= 12 && riff_end < end)
        end = static_cast<size_t>(riff_end);

    chunk fmt, data;
    size_t at = 12;
    while (end - at >= 8) {
        const size_t body = at + 8;
        const size_t size = u32_at(b, at + 4);
        if (size > end - body)
            return wav_error::TRUNCATED;
        chunk* c = id_at(b, at, "fmt ") ? &fmt : id_at(b, at, "data") ? &data : nullptr;
        if (c && !c->found)  // the first of each counts, as players do
            *c = chunk{body, size, true};
        // Odd-sized chunks are followed by one pad byte; a file may end without it.
        const size_t next = body + size + (size & 1);
        if (next > end)
            break;
        at = next;
    }
    // Fewer than 8 bytes left over cannot hold a chunk; they are ignored.

    if (!fmt.found || fmt.size < FMT_SIZE)
        return wav_error::NO_FMT;
    if (!data.found)
        return wav_error::NO_DATA;

    uint16_t tag = u16_at(b, fmt.at);
    const unsigned channels = u16_at(b, fmt.at + 2);
    const unsigned rate = u32_at(b, fmt.at + 4);
    const unsigned block_align = u16_at(b, fmt.at + 12);
    const unsigned bits = u16_at(b, fmt.at + 14);
    if (tag == TAG_EXTENSIBLE) {
        if (fmt.size < FMT_EXTENSIBLE_SIZE)
            return wav_error::NO_FMT;
        tag = u16_at(b, fmt.at + 24);  // the sub-format GUID begins with the plain tag
    }

    if (channels == 0 || channels > WAV_CHANNELS_MAX)
        return wav_error::CHANNELS;
    if (rate < WAV_RATE_MIN || rate > WAV_RATE_MAX)
        return wav_error::RATE;
    const bool pcm = tag == TAG_PCM && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const bool flt = tag == TAG_FLOAT && bits == 32;
    if (!pcm && !flt)
        return wav_error::FORMAT;
    const unsigned width = bits / 8;
    if (block_align != channels * width)
        return wav_error::BLOCK_ALIGN;
    if (data.size % block_align != 0)
        return wav_error::PARTIAL_FRAME;

    const size_t count = data.size / width;
    std::vector<int16_t> samples;
    try {
        samples.resize(count);
    } catch (const std::bad_alloc&) {
        return wav_error::NO_MEMORY;
    }
    convert(b.subspan(data.at, data.size), tag, width, count, samples.data());

    out.samples = std::move(samples);
    out.channels = channels;
    out.sample_rate = rate;
    return wav_error::NONE;
}

wav_error wav_read_file(const char* path, wav_sound& out) {
    std::vector<uint8_t> bytes;
    switch (file_read(path, WAV_FILE_MAX, bytes)) {
    case file_read_result::OK: return wav_read_memory(bytes, out);
    case file_read_result::TOO_LARGE: return wav_error::TOO_LARGE;
    case file_read_result::NO_MEMORY: return wav_error::NO_MEMORY;
    case file_read_result::CANNOT_OPEN:
    case file_read_result::CANNOT_READ: break;
    }
    return wav_error::OPEN;
}

const char* wav_error_text(wav_error error) {
    switch (error) {
    case wav_error::NONE: return "no error";
    case wav_error::OPEN: return "cannot be read";
    case wav_error::TOO_LARGE: return "file too large";
    case wav_error::NOT_WAVE: return "not a RIFF/WAVE file";
    case wav_error::TRUNCATED: return "a chunk runs past the end of the file";
    case wav_error::NO_FMT: return "no format chunk";
    case wav_error::NO_DATA: return "no data chunk";
    case wav_error::FORMAT: return "unsupported sample format";
    case wav_error::CHANNELS: return "unsupported channel count";
    case wav_error::RATE: return "unsupported sample rate";
    case wav_error::BLOCK_ALIGN: return "frame size does not match the format";
    case wav_error::PARTIAL_FRAME: return "data is not a whole number of frames";
    case wav_error::NO_MEMORY: return "out of memory";
    }
    return "unknown error";
}
