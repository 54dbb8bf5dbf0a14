// The WAV reader: well-formed files of every sample encoding it reads, hostile
// files that must fail with the right reason and leave the output alone, and
// the generated sounds the game loads.
#include "core/wav.h"

#include <gtest/gtest.h>

#include "test_platform.h"

#include <filesystem>
#include <fstream>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Appends the low 16 bits, least significant byte first as RIFF requires. Higher bits are dropped
// silently, so 0x12345 becomes 45 23.
void put16(bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// Low half first, which keeps the whole value little-endian on any host: 0xFFFFFFF0 becomes F0 FF
// FF FF.
void put32(bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One chunk with its declared size (the body's length unless given) and the pad
// byte after an odd body.
bytes chunk(const char* id, const bytes& body, std::optional<uint32_t> declared = {}, bool pad = true) {
    // Exactly four characters are copied, without the terminating null, which is why the format
    // chunk's id is spelled "fmt " with its space.
    bytes b(id, id + 4);
    // A declared size changes this field only, not the body, so a test can make a chunk lie:
    // chunk("data", pcm16({1, 2}), 6) claims 6 bytes and carries 4.
    put32(b, declared.value_or(static_cast<uint32_t>(body.size())));
    b.insert(b.end(), body.begin(), body.end());
    // Padding follows the real body length, not the declared one, and is not counted in the size
    // field. A body of {1, 2, 3} is stored as size 3 followed by four bytes.
    if (pad && (body.size() & 1))
        b.push_back(0);
    return b;
}

// RIFF header around the chunks; the RIFF size is the true one unless given.
bytes riff(const bytes& chunks, std::optional<uint32_t> declared = {}) {
    bytes b{'R', 'I', 'F', 'F'};
    // The RIFF size leaves out the first 8 bytes of the file but counts the 4 of "WAVE". With a
    // 24-byte fmt chunk and an 18-byte data chunk it is 46, in a file of 54 bytes.
    put32(b, declared.value_or(static_cast<uint32_t>(4 + chunks.size())));
    b.insert(b.end(), {'W', 'A', 'V', 'E'});
    b.insert(b.end(), chunks.begin(), chunks.end());
    return b;
}

// The defaults describe valid 16-bit mono PCM, so a case names just the fields it changes.
// Designated initialisers must follow the declaration order, so reordering the members breaks the
// tables below.
struct fmt_fields {
    uint16_t tag = 1;
    uint16_t channels = 1;
    uint32_t rate = 22050;
    uint16_t bits = 16;
    // The marker is negative because 0 is itself a value under test.
    int block_align = -1;  // -1: channels x bytes per sample
    bool extensible = false;
    size_t size = 0;       // 0: 16, or 40 when extensible; otherwise the body is cut or padded to it
};

bytes fmt(fmt_fields f) {
    bytes b;
    // In the extensible form the marker 0xFFFE takes the tag's place and the real tag moves into
    // the sub-format GUID further down.
    put16(b, f.extensible ? 0xFFFE : f.tag);
    put16(b, f.channels);
    put32(b, f.rate);
    // bits / 8u is an integer division: 12 bits would give 1 byte and 4 bits none. Cases with such
    // widths pass block_align themselves, so that the sample format is what the reader objects to.
    const uint32_t align = f.block_align >= 0 ? static_cast<uint32_t>(f.block_align) : f.channels * (f.bits / 8u);
    // Unsigned arithmetic, so the 4 GHz case merely wraps: 0xFFFFFFFF * 2 is stored as 0xFFFFFFFE.
    put32(b, f.rate * align);
    put16(b, align);
    put16(b, f.bits);
    if (f.extensible) {
        // The 22 bytes are 2 of valid bits, 4 of channel mask and 16 of GUID. With the 16 basic
        // bytes and this 2-byte field the body comes to 40.
        put16(b, 22);          // extension size
        put16(b, f.bits);      // valid bits
        put32(b, 0);           // channel mask
        put16(b, f.tag);       // sub-format GUID: tag, then the fixed tail
        const uint8_t tail[] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        b.insert(b.end(), tail, tail + sizeof tail);
    }
    // Done last so that it cuts or zero-fills a finished body. Size 14 loses the bits field, 18 on
    // a plain body adds a zero extension size, and 18 on an extensible one ends right after the
    // field that promises 22 more bytes.
    if (f.size)
        b.resize(f.size);
    return chunk("fmt ", b);
}

// The conversion to uint16_t is modulo 65536, which yields the two's complement pattern: -1 is
// stored as FF FF and -32768 as 00 80.
bytes pcm16(std::initializer_list<int> samples) {
    bytes b;
    for (int s : samples)
        put16(b, static_cast<uint16_t>(s));
    return b;
}

// Copies the bit pattern with memcpy, since reading a float through an integer pointer is
// undefined behaviour, then writes it through put32 for a fixed byte order.
bytes floats(std::initializer_list<float> samples) {
    bytes b;
    for (float f : samples) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        put32(b, u);
    }
    return b;
}

bytes data(const bytes& body) { return chunk("data", body); }

// Five samples, ten bytes. Must stay above GOOD and BAD: globals in one source file are
// initialised in order, and both tables copy it while they are being built.
const bytes MONO16 = pcm16({0, 1, -1, 32767, -32768});

// A complete file image and what the reader must make of it; samples holds the channels
// interleaved, as 16-bit values whatever the source encoding.
struct good_case {
    const char* name;
    bytes file;
    unsigned channels;
    unsigned rate;
    std::vector<int16_t> samples;
};

const float NAN_F = std::numeric_limits<float>::quiet_NaN();
const float INF_F = std::numeric_limits<float>::infinity();

// Every encoding ends as 16 bits. An 8-bit value v becomes (v - 128) * 256, so 255 gives 32512.
// Wider integers keep their top two bytes: FF FF 7F is 0x7FFFFF and gives 0x7FFF = 32767. Floats
// are clamped to -1..1, scaled by 32767 and rounded: 0.25 gives 8191.75, so 8192, and -1 gives
// -32767, not -32768.
const good_case GOOD[] = {
    {"pcm16 mono", riff(cat({fmt({}), data(MONO16)})), 1, 22050, {0, 1, -1, 32767, -32768}},
    {"pcm8 is unsigned around 128", riff(cat({fmt({.bits = 8}), data({0, 128, 255, 129})})), 1, 22050,
     {-32768, 0, 32512, 256}},
    {"pcm24 keeps the top 16 bits",
     riff(cat({fmt({.bits = 24}), data({0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xFF})})), 1,
     22050, {32767, -32768, 1, -1}},
    {"pcm32 keeps the top 16 bits",
     riff(cat({fmt({.bits = 32}), data({0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x01, 0x00})})), 1,
     22050, {32767, -32768, 1}},
    {"float32 clamps and zeroes NaN",
     riff(cat({fmt({.tag = 3, .bits = 32}), data(floats({0.0f, 1.0f, -1.0f, 0.25f, 2.0f, -INF_F, NAN_F}))})), 1, 22050,
     {0, 32767, -32767, 8192, 32767, -32767, 0}},
    {"stereo 44100 interleaved", riff(cat({fmt({.channels = 2, .rate = 44100}), data(pcm16({1, 2, 3, 4}))})), 2, 44100,
     {1, 2, 3, 4}},
    {"extensible pcm16 stereo", riff(cat({fmt({.channels = 2, .extensible = true}), data(pcm16({5, -5}))})), 2, 22050,
     {5, -5}},
    {"extensible float", riff(cat({fmt({.tag = 3, .bits = 32, .extensible = true}), data(floats({-0.25f}))})), 1, 22050,
     {-8192}},
    {"format chunk with an extension tail", riff(cat({fmt({.size = 18}), data(pcm16({7}))})), 1, 22050, {7}},
    {"odd chunk with its pad byte before data", riff(cat({fmt({}), chunk("LIST", {1, 2, 3}), data(pcm16({9}))})), 1,
     22050, {9}},
    {"data before fmt", riff(cat({data(pcm16({3, 4})), fmt({})})), 1, 22050, {3, 4}},
    {"the first data chunk counts", riff(cat({fmt({}), data(pcm16({1})), data(pcm16({2, 2}))})), 1, 22050, {1}},
    {"trailing bytes past the RIFF size are ignored",
     cat({riff(cat({fmt({}), data(pcm16({6}))})), chunk("data", {}, 1000)}), 1, 22050, {6}},
    {"RIFF size 0 from a streaming writer", riff(cat({fmt({}), data(pcm16({8}))}), 0), 1, 22050, {8}},
    {"odd last chunk without its pad byte", riff(cat({fmt({.bits = 8}), chunk("data", {128, 129, 127}, 3, false)})),
     1, 22050, {0, 256, -256}},
    {"a few stray bytes after the last chunk", cat({riff(cat({fmt({}), data(pcm16({2})), bytes{0, 0, 0}}))}), 1, 22050,
     {2}},
    {"empty data", riff(cat({fmt({}), data({})})), 1, 22050, {}},
    {"eight channels", riff(cat({fmt({.channels = 8}), data(pcm16({1, 2, 3, 4, 5, 6, 7, 8}))})), 8, 22050,
     {1, 2, 3, 4, 5, 6, 7, 8}},
};

// The container cases mark where the reader is lenient: chunks in either order, a RIFF size of 0,
// a missing final pad byte, and three leftover bytes, too few for an 8-byte chunk header. A broken
// chunk beyond the RIFF size does no harm because it is never considered.
TEST(WavRead, WellFormedFiles) {
    for (const good_case& c : GOOD) {
        SCOPED_TRACE(c.name);
        wav_sound w;
        // A fatal check: when a file is refused, the comparisons below would mean nothing, and the
        // test stops at that case.
        ASSERT_EQ(wav_read_memory(c.file, w), wav_error::NONE);
        EXPECT_EQ(w.channels, c.channels);
        EXPECT_EQ(w.sample_rate, c.rate);
        EXPECT_EQ(w.samples, c.samples);
    }
}

struct bad_case {
    const char* name;
    bytes file;
    wav_error error;
};

// Cases keep the rest of the file plausible, so the expected error can only come from the field
// under test. Nine channels get 18 bytes, one whole frame; block align 3 gets 6 bytes, two whole
// frames. The RIFF size 4 + 24 + 8 + 2 covers just 2 of the 10 data bytes, although the file holds
// them all. A size of 0xFFFFFFF0 would wrap to a small offset if added in 32 bits. With neither
// fmt nor data, the missing fmt is reported.
const bad_case BAD[] = {
    {"empty", {}, wav_error::NOT_WAVE},
    {"header cut short", {'R', 'I', 'F', 'F', 4, 0, 0, 0}, wav_error::NOT_WAVE},
    {"not RIFF", [] { bytes b = riff(cat({fmt({}), data(MONO16)})); b[3] = 'X'; return b; }(), wav_error::NOT_WAVE},
    {"not WAVE", [] { bytes b = riff(cat({fmt({}), data(MONO16)})); b[11] = 'X'; return b; }(), wav_error::NOT_WAVE},
    {"data size past the end", riff(cat({fmt({}), chunk("data", pcm16({1, 2}), 6)})), wav_error::TRUNCATED},
    {"data size 4 GiB", riff(cat({fmt({}), chunk("data", pcm16({1, 2}), 0xFFFFFFFF)})), wav_error::TRUNCATED},
    {"fmt size past the end", riff(chunk("fmt ", bytes(16, 0), 0xFFFFFFF0)), wav_error::TRUNCATED},
    {"chunk past the RIFF size", riff(cat({fmt({}), data(MONO16)}), 4 + 24 + 8 + 2), wav_error::TRUNCATED},
    {"unknown chunk past the end", riff(cat({fmt({}), data(MONO16), chunk("LIST", {1}, 100)})), wav_error::TRUNCATED},
    {"no fmt", riff(data(MONO16)), wav_error::NO_FMT},
    {"fmt too short", riff(cat({fmt({.size = 14}), data(MONO16)})), wav_error::NO_FMT},
    {"extensible fmt without its GUID", riff(cat({fmt({.extensible = true, .size = 18}), data(MONO16)})),
     wav_error::NO_FMT},
    {"no data", riff(fmt({})), wav_error::NO_DATA},
    {"nothing after the header", riff({}), wav_error::NO_FMT},
    {"zero channels", riff(cat({fmt({.channels = 0, .block_align = 2}), data(MONO16)})), wav_error::CHANNELS},
    {"nine channels", riff(cat({fmt({.channels = 9}), data(bytes(18, 0))})), wav_error::CHANNELS},
    {"65535 channels", riff(cat({fmt({.channels = 65535, .block_align = 2}), data(MONO16)})), wav_error::CHANNELS},
    {"rate 0", riff(cat({fmt({.rate = 0}), data(MONO16)})), wav_error::RATE},
    {"rate 999", riff(cat({fmt({.rate = 999}), data(MONO16)})), wav_error::RATE},
    {"rate 4 GHz", riff(cat({fmt({.rate = 0xFFFFFFFF}), data(MONO16)})), wav_error::RATE},
    {"ADPCM", riff(cat({fmt({.tag = 2, .bits = 4, .block_align = 2}), data(MONO16)})), wav_error::FORMAT},
    {"12-bit PCM", riff(cat({fmt({.bits = 12, .block_align = 2}), data(MONO16)})), wav_error::FORMAT},
    {"0-bit PCM", riff(cat({fmt({.bits = 0, .block_align = 2}), data(MONO16)})), wav_error::FORMAT},
    {"64-bit float", riff(cat({fmt({.tag = 3, .bits = 64}), data(bytes(8, 0))})), wav_error::FORMAT},
    {"16-bit float", riff(cat({fmt({.tag = 3, .bits = 16}), data(MONO16)})), wav_error::FORMAT},
    {"extensible ADPCM", riff(cat({fmt({.tag = 2, .bits = 16, .extensible = true}), data(MONO16)})),
     wav_error::FORMAT},
    {"block align 0", riff(cat({fmt({.block_align = 0}), data(MONO16)})), wav_error::BLOCK_ALIGN},
    {"block align 3 for 16-bit mono", riff(cat({fmt({.block_align = 3}), data(bytes(6, 0))})),
     wav_error::BLOCK_ALIGN},
    {"odd data for 16-bit mono", riff(cat({fmt({}), data({1, 2, 3})})), wav_error::PARTIAL_FRAME},
    {"half a stereo frame", riff(cat({fmt({.channels = 2}), data(pcm16({1, 2, 3}))})), wav_error::PARTIAL_FRAME},
    {"a third of a 24-bit sample", riff(cat({fmt({.bits = 24}), data({1, 2, 3, 4})})), wav_error::PARTIAL_FRAME},
};

TEST(WavRead, HostileFilesFailAndLeaveTheOutputAlone) {
    for (const bad_case& c : BAD) {
        SCOPED_TRACE(c.name);
        wav_sound w;
        // Arbitrary marker values that no case would produce, so even a partial write by a failing
        // read shows up.
        w.samples = {42};
        w.channels = 3;
        w.sample_rate = 7;
        EXPECT_EQ(wav_read_memory(c.file, w), c.error);
        EXPECT_EQ(w.samples, std::vector<int16_t>{42});
        EXPECT_EQ(w.channels, 3u);
        EXPECT_EQ(w.sample_rate, 7u);
        // Also checks that each code in the table has a message of its own and does not fall
        // through to the generic one.
        EXPECT_STRNE(wav_error_text(c.error), "unknown error");
    }
}

// Every strict prefix of a file whose data chunk comes last is a cut file.
TEST(WavRead, EveryCutOfAFileFails) {
    // The file is 88 bytes: 12 of header, 48 of extensible fmt, 12 of LIST with its pad byte, 16
    // of data. The cuts therefore fall inside every kind of structure, and each one loses at least
    // the last data byte.
    const bytes whole = riff(cat({fmt({.channels = 2, .extensible = true}), chunk("LIST", {1, 2, 3}), data(pcm16({1, 2, 3, 4}))}));
    wav_sound w;
    // The uncut file has to be readable, or the failures below would prove nothing about the cuts.
    ASSERT_EQ(wav_read_memory(whole, w), wav_error::NONE);
    for (size_t n = 0; n < whole.size(); n++) {
        SCOPED_TRACE(n);
        // A copy of exactly n bytes, so that a read past the cut is a heap overflow under ASan.
        const bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        // The reason depends on where the cut falls, so any error will do.
        EXPECT_NE(wav_read_memory(cut, w), wav_error::NONE);
    }
}

// Owns a file on disk for one scope. An empty path means it could not be created or written. The
// destructor removes the file's whole parent directory, so the path must lie in a directory of its
// own, and a copy of the object would remove the same directory again.
struct temp_file {
    std::string path;
    explicit temp_file(const bytes& content) {
        path = test_temp_file("tessarock-wav", "sound.wav");
        if (path.empty())
            return;
        // Without binary mode, Windows would expand each 0x0A byte to two and shift the content.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
        if (!out)
            path.clear();
    }
    ~temp_file() {
        if (!path.empty())
            test_remove_all(std::filesystem::path(path).parent_path().string());
    }
};

TEST(WavRead, Files) {
    const temp_file good(riff(cat({fmt({.channels = 2}), data(pcm16({1, -1}))})));
    ASSERT_FALSE(good.path.empty());
    wav_sound w;
    ASSERT_EQ(wav_read_file(good.path.c_str(), w), wav_error::NONE);
    EXPECT_EQ(w.channels, 2u);
    EXPECT_EQ(w.samples, (std::vector<int16_t>{1, -1}));

    const temp_file empty(bytes{});
    // The file opens but is too short for a header, so the error is about its content and not
    // OPEN.
    EXPECT_EQ(wav_read_file(empty.path.c_str(), w), wav_error::NOT_WAVE);
    EXPECT_EQ(wav_read_file("/nonexistent/tessarock.wav", w), wav_error::OPEN);

    // A sparse file larger than the limit is refused before it is read.
    const temp_file big(bytes{});
    // Selects the overload that reports failure here instead of throwing, so a file system that
    // refuses the size gives a readable message.
    std::error_code grown;
    // One byte over the limit is the smallest size that must be refused. The added bytes read as
    // zeros, so a reader that looked at them first would answer NOT_WAVE.
    std::filesystem::resize_file(big.path, WAV_FILE_MAX + 1, grown);
    ASSERT_FALSE(grown) << grown.message();
    EXPECT_EQ(wav_read_file(big.path.c_str(), w), wav_error::TOO_LARGE);
    // Still the samples of the first read: none of the three failures touched the output.
    EXPECT_EQ(w.samples, (std::vector<int16_t>{1, -1}));
}

// What the asset generator writes: file, channels, rate, frames.
struct asset_case {
    const char* file;
    unsigned channels;
    unsigned rate;
    // One frame is one sample for each channel, so explode.wav with 37485 frames in stereo must
    // yield 74970 samples.
    size_t frames;
};

// Dividing frames by rate gives the length: 3528 / 22050 is 0.16 s and 136710 / 44100 is 3.1 s.
// Changing a generated sound's length, rate or channels means changing its row here.
const asset_case ASSET_SOUNDS[] = {
    {"beep1.wav", 1, 22050, 3528},          {"beep2.wav", 1, 22050, 3528},
    {"bounce.wav", 1, 22050, 2646},         {"build.wav", 1, 22050, 3528},
    {"cock.wav", 1, 22050, 12128},          {"death.wav", 1, 22050, 17640},
    {"debris.wav", 1, 22050, 24255},        {"empty.wav", 1, 22050, 2205},
    {"explode.wav", 2, 22050, 37485},       {"fallhurt.wav", 1, 22050, 8820},
    {"footstep1.wav", 1, 22050, 3528},      {"footstep2.wav", 1, 22050, 3087},
    {"footstep3.wav", 1, 22050, 2646},      {"footstep4.wav", 1, 22050, 3528},
    {"grenadebounce.wav", 1, 22050, 3308},  {"hitground.wav", 1, 22050, 3308},
    {"hitplayer.wav", 1, 22050, 4410},      {"horn.wav", 2, 22050, 28665},
    {"impact.wav", 1, 22050, 4851},         {"intro.wav", 2, 44100, 136710},
    {"jump.wav", 1, 22050, 4851},           {"land.wav", 1, 22050, 4410},
    {"pickup.wav", 1, 22050, 7056},         {"pin.wav", 1, 22050, 5513},
    {"semireload.wav", 1, 22050, 37485},    {"semishoot.wav", 1, 44100, 22050},
    {"shotgunreload.wav", 1, 22050, 49613}, {"shotgunshoot.wav", 1, 44100, 26460},
    {"smgreload.wav", 1, 22050, 30870},     {"smgshoot.wav", 1, 44100, 11025},
    {"switch.wav", 1, 22050, 2646},         {"wade1.wav", 1, 22050, 6615},
    {"wade2.wav", 1, 22050, 6615},          {"wade3.wav", 1, 22050, 6615},
    {"wade4.wav", 1, 22050, 6615},          {"waterexplode.wav", 2, 22050, 33075},
    {"waterjump.wav", 1, 22050, 8820},      {"waterland.wav", 1, 22050, 12128},
    {"whack.wav", 1, 22050, 4851},          {"woosh.wav", 1, 22050, 6615},
};

// Needs the generated files in the asset directory when it runs; the first one that is missing or
// unreadable ends the test.
TEST(WavRead, GeneratedSounds) {
    for (const asset_case& c : ASSET_SOUNDS) {
        SCOPED_TRACE(c.file);
        const std::string path = std::string(TESSAROCK_ASSET_DIR) + "/wav/" + c.file;
        wav_sound w;
        ASSERT_EQ(wav_read_file(path.c_str(), w), wav_error::NONE);
        EXPECT_EQ(w.channels, c.channels);
        EXPECT_EQ(w.sample_rate, c.rate);
        EXPECT_EQ(w.samples.size(), c.frames * c.channels);
        // Silence would mean the data was read from the wrong place (the
        // quietest kind of sound, footsteps, peaks at -20 dBFS, about 3300).
        int peak = 0;
        // Samples are widened to int because the magnitude of -32768 does not fit in 16 bits.
        for (int16_t s : w.samples)
            peak = std::max(peak, std::abs(static_cast<int>(s)));
        // The threshold sits below the footsteps' peak of about 3300, leaving some margin while
        // still catching silence.
        EXPECT_GT(peak, 2000);
    }
}

}  // namespace
