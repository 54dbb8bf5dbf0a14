// The generated asset directory holds every file the client loads at start-up,
// each in the form its loader expects, and the generator is deterministic.
#include <gtest/gtest.h>

#include "test_platform.h"

#include <numbers>
#include <ini.h>
#include <lodepng.h>
#include <stb_truetype.h>

#include "test_files.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Reads the generated files back with lodepng, stb_truetype, the ini parser and two small readers
// written here, and compares the results with tables of expected sizes, levels and limits. The WAV
// and KV6 readers report through an ok flag and an error text instead of asserting, so the same
// code serves the tests of good files and the tests that hand it damaged copies. The model tests
// recompute face bits and normals from the voxels alone and compare them with the stored ones. The
// last two tests run the generator itself into temporary directories and compare whole directory
// trees.
const std::string ASSETS = TESSAROCK_ASSET_DIR;

// Builds a little-endian value from single bytes, so neither host byte order nor alignment
// matters: 2C 01 00 00 gives 300. There is no bounds check; callers must first make sure that o +
// 4 bytes exist.
uint32_t u32(const std::vector<uint8_t>& d, size_t o) {
    return uint32_t(d[o]) | uint32_t(d[o + 1]) << 8 | uint32_t(d[o + 2]) << 16 | uint32_t(d[o + 3]) << 24;
}
// Little-endian like u32, and equally unchecked: the caller must know that o + 1 is inside the
// vector.
uint16_t u16(const std::vector<uint8_t>& d, size_t o) { return uint16_t(d[o] | d[o + 1] << 8); }

// Pixels are 8-bit RGBA, row after row, four bytes each. In an image 32 wide, at(3, 2) points to
// byte (2 * 32 + 3) * 4 = 268, and index 3 from there is alpha. Coordinates are not checked.
struct image {
    unsigned w = 0, h = 0;
    std::vector<unsigned char> px;
    const unsigned char* at(unsigned x, unsigned y) const { return &px[(size_t(y) * w + x) * 4]; }
};

// Relies on lodepng's default output of 8-bit RGBA whatever the file's own colour type, which is
// what image::at expects. A decode error is a non-fatal failure, so the caller still gets an image
// back and carries on.
image decode(const std::string& rel) {
    image img;
    const unsigned err = lodepng::decode(img.px, img.w, img.h, ASSETS + "/png/" + rel);
    EXPECT_EQ(err, 0u) << rel << ": " << lodepng_error_text(err);
    return img;
}

// ---- images ----------------------------------------------------------------------

struct png_case {
    // Path below the png directory, also used as the trace label when a check fails.
    const char* file;
    unsigned w, h;
};

// Every image the texture table loads, at the size the HUD and UI draw it from.
const png_case PNGS[] = {
    {"splash.png", 1024, 768},  {"health.png", 64, 64},      {"block.png", 64, 64},
    {"grenade.png", 64, 64},    {"semiammo.png", 64, 64},    {"smgammo.png", 64, 64},
    {"shotgunammo.png", 64, 64}, {"semi.png", 1024, 1024},   {"smg.png", 1024, 1024},
    {"shotgun.png", 1024, 1024}, {"white.png", 16, 16},      {"target.png", 16, 16},
    {"indicator.png", 200, 200}, {"player.png", 32, 32},     {"medical.png", 32, 32},
    {"intel.png", 32, 32},      {"command.png", 32, 32},     {"tracer.png", 8, 8},
    {"ui/wait.png", 64, 64},    {"ui/join.png", 64, 64},     {"ui/reload.png", 64, 64},
    {"ui/bg.png", 512, 512},    {"ui/input.png", 128, 32},   {"ui/box_empty.png", 32, 32},
    {"ui/box_check.png", 32, 32}, {"ui/collapsed.png", 32, 32}, {"ui/expanded.png", 32, 32},
    {"ui/flags.png", 1024, 1024}, {"ui/alert.png", 64, 64},
};

TEST(AssetImages, EveryTextureDecodesAtItsSizeAndShowsSomething) {
    for (const png_case& c : PNGS) {
        SCOPED_TRACE(c.file);
        const image img = decode(c.file);
        EXPECT_EQ(img.w, c.w);
        EXPECT_EQ(img.h, c.h);
        size_t visible = 0;
        // Starting at 3 and stepping by 4 visits just the alpha bytes; any alpha above 0 counts as
        // visible.
        for (size_t i = 3; i < img.px.size(); i += 4) visible += img.px[i] > 0;
        // Bytes / 4 is the pixel count and / 50 takes 2 % of it. A 64x64 image has 4096 pixels, so
        // more than 81 must be visible; an 8x8 one needs more than 1.
        EXPECT_GT(visible, img.px.size() / 4 / 50) << "almost entirely transparent";
    }
}

// Samples single pixels at fractional positions, so the probes do not depend on the image size.
TEST(AssetImages, TransparencyWhereTheWorldShowsThrough) {
    struct probe {
        const char* file;
        double x, y;    // fraction of width and height
        bool opaque;
    };
    const probe probes[] = {
        // Sights: black mask at the corners, clear a little off the reticle.
        {"semi.png", 0.01, 0.01, true}, {"semi.png", 0.6, 0.4, false},
        {"smg.png", 0.99, 0.99, true},  {"smg.png", 0.6, 0.4, false},
        {"shotgun.png", 0.01, 0.99, true}, {"shotgun.png", 0.6, 0.4, false},
        // Damage indicator: an arc at the top edge only.
        {"indicator.png", 0.5, 0.05, true}, {"indicator.png", 0.5, 0.5, false}, {"indicator.png", 0.5, 0.95, false},
        {"target.png", 0.5, 0.15, true}, {"target.png", 0.02, 0.02, false},
        {"player.png", 0.5, 0.3, true}, {"player.png", 0.05, 0.05, false},
        {"ui/bg.png", 0.0, 0.0, true}, {"splash.png", 0.5, 0.5, true},
    };
    for (const probe& p : probes) {
        SCOPED_TRACE(std::string(p.file) + " at " + std::to_string(p.x) + "," + std::to_string(p.y));
        const image img = decode(p.file);
        // A fraction of 1.0 would land one past the last pixel, hence the clamp. In a 1024-wide
        // image 0.99 gives 1013.76, cut to column 1013.
        const unsigned x = std::min(img.w - 1, unsigned(p.x * img.w)), y = std::min(img.h - 1, unsigned(p.y * img.h));
        if (p.opaque) {
            // The two sides differ in strictness: an opaque spot may be slightly translucent,
            // while a clear one must have alpha of exactly 0.
            EXPECT_GT(img.at(x, y)[3], 200);
        } else {
            EXPECT_EQ(img.at(x, y)[3], 0);
        }
    }
}

TEST(AssetImages, SightsHaveDistinctReticles) {
    const image a = decode("semi.png"), b = decode("smg.png"), c = decode("shotgun.png");
    // Counts pixels whose alpha falls on different sides of 128. Colour is ignored, and small
    // alpha differences along smoothed edges mostly do not count. The loop runs over p, so both
    // images must have the same size.
    auto differing = [](const image& p, const image& q) {
        size_t n = 0;
        for (size_t i = 3; i < p.px.size(); i += 4) n += (p.px[i] > 128) != (q.px[i] > 128);
        return n;
    };
    // All three pairs are needed: a differing from b and b from c says nothing about a and c.
    EXPECT_GT(differing(a, b), 1000u);
    EXPECT_GT(differing(b, c), 1000u);
    EXPECT_GT(differing(a, c), 1000u);
}

TEST(AssetImages, MenuBackgroundIsSubduedAndTiles) {
    const image bg = decode("ui/bg.png");
    // sum collects brightness over the whole picture; seam and inner collect green-channel steps
    // between two neighbouring columns, one step per row.
    double sum = 0, seam = 0, inner = 0;
    for (unsigned y = 0; y < bg.h; y++)
        for (unsigned x = 0; x < bg.w; x++) {
            const unsigned char* p = bg.at(x, y);
            sum += (p[0] + p[1] + p[2]) / 3.0;
            // Fatal on purpose: one wrong pixel ends the test instead of reporting up to 262144
            // failures for a 512x512 image.
            ASSERT_EQ(p[3], 255);
        }
    // The jump across the wrap-around edge is no larger than inside the picture.
    for (unsigned y = 0; y < bg.h; y++) {
        seam += std::abs(int(bg.at(bg.w - 1, y)[1]) - int(bg.at(0, y)[1]));
        // The two middle columns serve as the yardstick for how much neighbouring columns normally
        // differ in this picture.
        inner += std::abs(int(bg.at(bg.w / 2 - 1, y)[1]) - int(bg.at(bg.w / 2, y)[1]));
    }
    EXPECT_LT(sum / (bg.w * bg.h), 110.0);
    // The extra bg.h allows one level of difference per row, so a picture with a flat middle does
    // not force a perfect seam. With 512 rows and inner = 1000 the limit is 2012.
    EXPECT_LE(seam, inner * 1.5 + bg.h);
}

// ---- flag atlas ------------------------------------------------------------------

// Cells are 9/128 by 6/128 of the atlas, 14 per row; icon 63 (unknown) at (0, 0.9375).
std::vector<unsigned char> flag_cell(const image& atlas, double u, double v) {
    // For a 1024x1024 atlas a cell is 72x48 pixels. The division is exact only when the atlas
    // sides are multiples of 128, which the caller asserts first.
    const unsigned cw = atlas.w * 9 / 128, ch = atlas.h * 6 / 128;
    // Adding 0.5 rounds to the nearest pixel, so a product that lands just below a whole number is
    // not cut down to the pixel before.
    const unsigned x0 = unsigned(u * atlas.w + 0.5), y0 = unsigned(v * atlas.h + 0.5);
    std::vector<unsigned char> cell;
    for (unsigned y = y0; y < y0 + ch; y++)
        for (unsigned x = x0; x < x0 + cw; x++) cell.insert(cell.end(), atlas.at(x, y), atlas.at(x, y) + 4);
    return cell;
}

// Cuts out each flag by the same formula for its place in the grid, then requires every cell to be
// fully opaque and to differ clearly from the unknown icon and from every other flag.
TEST(AssetFlags, CellsSitWhereTheServerListReadsThem) {
    const image atlas = decode("ui/flags.png");
    ASSERT_EQ(atlas.w % 128, 0u);  // cell edges land on whole pixels
    ASSERT_EQ(atlas.h % 128, 0u);
    const int countries = 251;
    std::vector<std::vector<unsigned char>> cells;
    // Column is i % 14 and row is i / 14, scaled by 9/128 and 6/128. Flag 30 is column 2, row 2,
    // so in a 1024-pixel atlas its cell starts at (144, 96).
    for (int i = 0; i < countries; i++) cells.push_back(flag_cell(atlas, (i % 14) * 0.0703125, (i / 14) * 0.046875));
    const std::vector<unsigned char> unknown = flag_cell(atlas, 0, 0.9375);
    auto opaque = [](const std::vector<unsigned char>& c) {
        for (size_t i = 3; i < c.size(); i += 4)
            if (c[i] != 255) return false;
        return true;
    };
    // Both cells must be the same size, which holds because flag_cell cuts them from one atlas.
    auto distinct = [](const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
        size_t n = 0;
        for (size_t i = 0; i < a.size(); i += 4) {
            // The largest difference among red, green and blue decides, so a change in a single
            // channel is enough, while small shading differences up to 24 do not count.
            int d = 0;
            for (int k = 0; k < 3; k++) d = std::max(d, std::abs(int(a[i + k]) - int(b[i + k])));
            n += d > 24;
        }
        // For a 72x48 cell that is 3456 / 50, so at least 69 pixels.
        return n >= a.size() / 4 / 50;  // at least 2 % of the pixels clearly differ
    };
    EXPECT_TRUE(opaque(unknown));
    for (int i = 0; i < countries; i++) {
        SCOPED_TRACE("flag " + std::to_string(i));
        EXPECT_TRUE(opaque(cells[size_t(i)]));
        EXPECT_TRUE(distinct(cells[size_t(i)], unknown));
        // Comparing with earlier flags only covers each pair once: 31375 comparisons for 251
        // flags.
        for (int j = 0; j < i; j++) EXPECT_TRUE(distinct(cells[size_t(i)], cells[size_t(j)])) << "same as flag " << j;
    }
}

// ---- sounds ----------------------------------------------------------------------

struct wav_info {
    // Starts false and turns true only when a data chunk has been read after a valid fmt record.
    bool ok = false;
    std::string error;
    int channels = 0, rate = 0;
    // A frame is one sample for each channel, so a stereo file has twice as many samples as
    // frames.
    size_t frames = 0;
    std::vector<int16_t> samples;  // interleaved
};

// A minimal RIFF reader: walks the chunks, checks the PCM format record.
wav_info read_wav(const std::string& path) {
    wav_info w;
    const std::vector<uint8_t> d = read_file_bytes(path);
    // The length test comes first so that the comparisons of bytes 0 to 11 stay inside the data.
    if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) || std::memcmp(d.data() + 8, "WAVE", 4)) {
        w.error = "not RIFF/WAVE";
        return w;
    }
    // The RIFF size leaves out its own 8-byte header: a file of 1044 bytes must state 1036.
    if (u32(d, 4) != d.size() - 8) {
        w.error = "RIFF size disagrees with the file";
        return w;
    }
    bool have_fmt = false;
    for (size_t o = 12; o + 8 <= d.size();) {
        const uint32_t len = u32(d, o + 4);
        // Checked before the body is touched, so the reads below stay inside the file as long as
        // they stay inside the chunk.
        if (o + 8 + len > d.size()) {
            w.error = "chunk runs past the end";
            return w;
        }
        if (!std::memcmp(d.data() + o, "fmt ", 4)) {
            // Sixteen bytes are the part of the record read below; a shorter one would make those
            // reads run into the next chunk. Format 1 is plain PCM.
            if (len < 16 || u16(d, o + 8) != 1) {
                w.error = "not PCM";
                return w;
            }
            w.channels = u16(d, o + 10);
            w.rate = int(u32(d, o + 12));
            const uint32_t byte_rate = u32(d, o + 16);
            const uint16_t align = u16(d, o + 20), bits = u16(d, o + 22);
            // The fields are redundant, so they are checked against each other. Mono at 22050 Hz
            // needs a block align of 2 and a byte rate of 44100; stereo needs 4 and 88200.
            if (bits != 16 || align != w.channels * 2 || byte_rate != uint32_t(w.rate) * align) {
                w.error = "inconsistent format record";
                return w;
            }
            have_fmt = true;
        } else if (!std::memcmp(d.data() + o, "data", 4)) {
            // The order of the two conditions matters: before a fmt record channels is still 0,
            // and the remainder would divide by zero.
            if (!have_fmt || len % uint32_t(w.channels * 2)) {
                w.error = "data before fmt or partial frame";
                return w;
            }
            w.frames = len / uint32_t(w.channels * 2);
            // len / 2 counts the samples of all channels together. The cast to int16_t restores
            // the sign: FE FF is read as 65534 and becomes -2.
            for (size_t i = 0; i < len / 2; i++) w.samples.push_back(int16_t(u16(d, o + 8 + i * 2)));
            w.ok = true;
        }
        // RIFF chunks are padded to an even length and the pad byte is not counted in len. A chunk
        // of 5 bytes therefore advances 8 + 5 + 1 = 14.
        o += 8 + len + (len & 1);
    }
    if (!w.ok && w.error.empty()) w.error = "no data chunk";
    return w;
}

// Peak levels by kind (dBFS), as the game is mixed: steps far below the rest,
// shots loud, explosions loudest with a decibel of headroom.
constexpr double STEP = -20, MOVE = -16, UI = -12, MECH = -12, HIT = -9, PAIN = -8, EVENT = -6, COLLAPSE = -5,
                 SHOT = -3, BLAST = -1;

struct wav_case {
    const char* file;
    // Allowed length in seconds, both ends included.
    double min_s, max_s;
    // Expected peak in dBFS, met within a quarter of a decibel either way.
    double peak_db;
};

// Levels are given through the constants above, so the level of a whole kind of sound changes in
// one place.
const wav_case WAVS[] = {
    {"footstep1.wav", 0.1, 0.2, STEP},       {"footstep2.wav", 0.1, 0.2, STEP},
    {"footstep3.wav", 0.1, 0.2, STEP},       {"footstep4.wav", 0.1, 0.2, STEP},
    {"wade1.wav", 0.1, 0.4, STEP},           {"wade2.wav", 0.1, 0.4, STEP},
    {"wade3.wav", 0.1, 0.4, STEP},           {"wade4.wav", 0.1, 0.4, STEP},
    {"jump.wav", 0.1, 0.5, MOVE},            {"land.wav", 0.1, 0.5, MOVE},
    {"waterjump.wav", 0.2, 0.8, MOVE},       {"waterland.wav", 0.2, 0.8, MOVE},
    {"woosh.wav", 0.1, 0.5, MOVE},           {"beep1.wav", 0.1, 0.3, UI},
    {"beep2.wav", 0.1, 0.3, UI},             {"switch.wav", 0.05, 0.3, UI},
    {"empty.wav", 0.05, 0.3, UI},            {"semireload.wav", 1.0, 2.5, MECH},
    {"smgreload.wav", 1.0, 2.5, MECH},       {"shotgunreload.wav", 1.0, 2.5, MECH},
    {"cock.wav", 0.2, 1.0, MECH},            {"pin.wav", 0.05, 0.5, MECH},
    {"grenadebounce.wav", 0.05, 0.4, HIT},   {"hitground.wav", 0.05, 0.4, HIT},
    {"hitplayer.wav", 0.05, 0.4, HIT},       {"build.wav", 0.05, 0.4, HIT},
    {"whack.wav", 0.05, 0.5, HIT},           {"bounce.wav", 0.05, 0.3, HIT},
    {"impact.wav", 0.05, 0.5, HIT},          {"fallhurt.wav", 0.2, 0.8, PAIN},
    {"death.wav", 0.3, 1.5, PAIN},           {"pickup.wav", 0.1, 0.6, EVENT},
    {"horn.wav", 1.0, 1.5, EVENT},           {"intro.wav", 2.0, 4.0, EVENT},
    {"debris.wav", 0.5, 2.0, COLLAPSE},      {"semishoot.wav", 0.2, 0.6, SHOT},
    {"smgshoot.wav", 0.2, 0.6, SHOT},        {"shotgunshoot.wav", 0.2, 0.6, SHOT},
    {"explode.wav", 1.0, 2.0, BLAST},        {"waterexplode.wav", 1.0, 2.0, BLAST},
};

TEST(AssetSounds, EverySoundIsConsistentPcmAtItsKindsLevel) {
    // Fails at compile time when a sound is added or dropped without adjusting the count; the file
    // total in the generator test has to follow too.
    static_assert(std::size(WAVS) == 40);
    for (const wav_case& c : WAVS) {
        SCOPED_TRACE(c.file);
        const wav_info w = read_wav(ASSETS + "/wav/" + c.file);
        // Fatal because the code below divides by the rate and indexes the samples, which needs a
        // file that was really read.
        ASSERT_TRUE(w.ok) << w.error;
        EXPECT_TRUE(w.channels == 1 || w.channels == 2);
        EXPECT_TRUE(w.rate == 22050 || w.rate == 44100);
        const double seconds = double(w.frames) / w.rate;
        EXPECT_GE(seconds, c.min_s);
        EXPECT_LE(seconds, c.max_s);
        int peak = 0;
        // Widening to int before abs keeps -32768 correct, as its magnitude does not fit in 16
        // bits.
        for (int16_t s : w.samples) peak = std::max(peak, std::abs(int(s)));
        // 32768 is full scale, so a peak of 16384 gives about -6 dBFS, and the -3 of a shot needs
        // a peak near 23200.
        const double dbfs = 20.0 * std::log10(peak / 32768.0);
        EXPECT_NEAR(dbfs, c.peak_db, 0.25);
        // Tightens the tolerance for the loudest kind: -1 with 0.25 either way would accept -0.75,
        // and this line stops at -0.9.
        EXPECT_LT(dbfs, -0.9) << "headroom above every sound";
        // Faded at both ends: no click on start or stop.
        for (int ch = 0; ch < w.channels; ch++) {
            EXPECT_LT(std::abs(int(w.samples[size_t(ch)])), 300);
            // Samples are interleaved, so the last frame starts one channel count before the end.
            // With 2000 stereo samples these are indices 1998 and 1999.
            EXPECT_LT(std::abs(int(w.samples[w.samples.size() - size_t(w.channels) + size_t(ch)])), 300);
        }
    }
}

TEST(AssetSounds, BeepsHaveClearlyDifferentPitches) {
    // Zero crossings per second approximate twice the pitch of a pure tone.
    auto crossings = [](const wav_info& w) {
        size_t n = 0;
        // Stepping by the channel count compares each sample of the first channel with the one a
        // frame earlier. Zero counts as positive, so touching zero from above is no crossing.
        for (size_t i = size_t(w.channels); i < w.samples.size(); i += size_t(w.channels))
            n += (w.samples[i - size_t(w.channels)] < 0) != (w.samples[i] < 0);
        return n / (double(w.frames) / w.rate);
    };
    const double a = crossings(read_wav(ASSETS + "/wav/beep1.wav")), b = crossings(read_wav(ASSETS + "/wav/beep2.wav"));
    // Larger over smaller makes the check independent of which beep is higher: 600 and 1000
    // crossings per second give 1.67 and pass.
    EXPECT_GT(std::max(a, b) / std::min(a, b), 1.5);
}

TEST(AssetSounds, ReaderRejectsBrokenFiles) {
    // The check above is only as good as its reader: feed it damaged copies.
    const std::vector<uint8_t> good = read_file_bytes(ASSETS + "/wav/beep1.wav");
    // Ensures that every offset below exists and that cutting to 80 bytes really shortens the
    // file.
    ASSERT_GT(good.size(), 100u);
    struct damage {
        const char* what;
        size_t offset;
        uint8_t value;
        size_t truncate_to;  // 0 = keep the length
    };
    // The offsets assume that fmt is the first chunk, at byte 12, which puts its format tag at 20
    // and its block align at 32. The shortened copy still states its old length in the header, so
    // the RIFF size test rejects it.
    const damage cases[] = {
        {"RIFF size", 4, 0x00, 0}, {"format tag", 20, 3, 0}, {"block align", 32, 7, 0}, {"truncated data", 0, 0, 80},
    };
    const std::string path = (fs::temp_directory_path() / "tessarock_bad.wav").string();
    for (const damage& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good;
        if (c.truncate_to)
            bad.resize(c.truncate_to);
        else
            bad[c.offset] = c.value;
        // The stream is a temporary that is destroyed at the end of this statement, which flushes
        // and closes the file before read_wav opens it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bad.data()), std::streamsize(bad.size()));
        EXPECT_FALSE(read_wav(path).ok);
    }
    fs::remove(path);
}

// ---- voxel models ----------------------------------------------------------------

struct kv6_voxel {
    // Position in file axes, where z grows downward, so z = 0 is the top layer.
    int x, y, z;
    // Colour bytes keep the file's order of blue, green, red; 0, 0, 0 marks a team-colour voxel.
    // faces holds one bit per open side, and normal is an index into normal_table.
    uint8_t b, g, r, faces, normal;
};

// Voxels stay in file order: by x, then y, then down the column. HeadersCountsAndLimits depends on
// that order when it compares neighbours in the list.
struct kv6 {
    bool ok = false;
    std::string error;
    int sx = 0, sy = 0, sz = 0;
    float px = 0, py = 0, pz = 0;
    std::vector<kv6_voxel> voxels;
};

// Expects a 32-byte header, 8 bytes per voxel, one 32-bit count per x slice and one 16-bit count
// per column. The voxels do not store x and y; these follow from the column counts, so all counts
// must agree before the result is marked ok.
kv6 read_kv6(const std::string& path) {
    kv6 m;
    const std::vector<uint8_t> d = read_file_bytes(path);
    if (d.size() < 32 || u32(d, 0) != 0x6C78764Bu) {
        m.error = "bad magic";
        return m;
    }
    m.sx = int(u32(d, 4));
    m.sy = int(u32(d, 8));
    m.sz = int(u32(d, 12));
    // The pivots are stored as 32-bit floats, so their bits are copied; converting a u32 value
    // would give a different number.
    std::memcpy(&m.px, &d[16], 4);
    std::memcpy(&m.py, &d[20], 4);
    std::memcpy(&m.pz, &d[24], 4);
    const size_t n = u32(d, 28);
    // With n = 10, sx = 3 and sy = 4 the slice counts start at 32 + 80 = 112, the column counts at
    // 112 + 12 = 124, and the file must end at 124 + 24 = 148.
    const size_t xoff = 32 + n * 8, coff = xoff + size_t(m.sx) * 4;
    if (d.size() != coff + size_t(m.sx) * m.sy * 2) {
        m.error = "file length disagrees with the header counts";
        return m;
    }
    // Runs on across all columns, as the voxels of one column directly follow those of the column
    // before.
    size_t v = 0;
    for (int x = 0; x < m.sx; x++) {
        size_t in_slice = 0;
        for (int y = 0; y < m.sy; y++) {
            const size_t count = u16(d, coff + (size_t(x) * m.sy + y) * 2);
            for (size_t k = 0; k < count; k++, v++) {
                // Tested before each read, so column counts that are too large cannot lead past
                // the voxel records into the count tables.
                if (v >= n) {
                    m.error = "column counts exceed the voxel count";
                    return m;
                }
                const uint8_t* p = &d[32 + v * 8];
                // Bytes 0 to 2 are the colour, 4 and 5 the z position with the low byte first, 6
                // the faces and 7 the normal. Byte 3 is not used here.
                m.voxels.push_back({x, y, p[4] | p[5] << 8, p[0], p[1], p[2], p[6], p[7]});
            }
            in_slice += count;
        }
        if (in_slice != u32(d, xoff + size_t(x) * 4)) {
            m.error = "slice count disagrees with its columns";
            return m;
        }
    }
    // The loop above catches too many voxels; this catches records that belong to no column.
    if (v != n) {
        m.error = "column counts fall short of the voxel count";
        return m;
    }
    m.ok = true;
    return m;
}

struct model_case {
    const char* file;
    // Multiplied by the model's longest side in voxels to get the size that is held against limit.
    double scale;
    double limit;  // 0: no size check
    bool team;     // has team-colour voxels
    float pivot_x, pivot_y, pivot_up;  // NAN: not fixed by the hit boxes
};

// NaN is unequal to everything, itself included, so it has to be recognised with std::isnan and
// not with ==.
const float ANY = NAN;
// In each row the three pivots are either all given or all ANY, because the test looks only at
// pivot_x to decide whether to check them.
const model_case MODELS[] = {
    {"playerdead", 0.1, 0, true, ANY, ANY, ANY},      {"playerhead", 0.1, 1.2, false, 2.5f, 2.5f, 0.5f},
    {"playertorso", 0.1, 1.8, true, 3.5f, 1.5f, 9.5f}, {"playertorsoc", 0.1, 1.6, true, 3.5f, 6.5f, 6.5f},
    {"playerarms", 0.1, 2.0, true, ANY, ANY, ANY},    {"playerleg", 0.1, 2.0, true, 1.0f, 1.5f, 12.0f},
    {"playerlegc", 0.1, 1.6, true, 1.0f, 1.5f, 7.0f}, {"intel", 0.2, 0, true, ANY, ANY, ANY},
    {"cp", 0.278, 0, true, ANY, ANY, ANY},            {"semi", 0.05, 2.25, false, ANY, ANY, ANY},
    {"smg", 0.05, 2.25, false, ANY, ANY, ANY},        {"shotgun", 0.05, 2.25, false, ANY, ANY, ANY},
    {"spade", 0.05, 2.25, false, ANY, ANY, ANY},      {"block", 0.05, 2.25, false, ANY, ANY, ANY},
    {"grenade", 0.05, 2.25, false, ANY, ANY, ANY},    {"semitracer", 0.05, 0, false, ANY, ANY, ANY},
    {"smgtracer", 0.05, 0, false, ANY, ANY, ANY},     {"shotguntracer", 0.05, 0, false, ANY, ANY, ANY},
    {"semicasing", 0.0125, 0, false, ANY, ANY, ANY},  {"smgcasing", 0.0125, 0, false, ANY, ANY, ANY},
    {"shotguncasing", 0.0125, 0, false, ANY, ANY, ANY},
};

// The 256 table normals (file axes, z down).
std::vector<std::array<double, 3>> normal_table() {
    std::vector<std::array<double, 3>> t(256);
    const double golden = (1.0 + std::sqrt(5.0)) / 2.0;
    for (int i = 0; i < 255; i++) {
        // Spreads points over the unit sphere in a spiral: z rises in equal steps of 2/255, r is
        // the circle's radius at that height, and each point turns by the golden angle of about
        // 137.5 degrees. Entry 127 lies on the equator, with z = 0 and r = 1.
        const double z = (i - 127) * 2.0 / 255.0, r = std::sqrt(1.0 - z * z), a = i * 2.0 * std::numbers::pi * (2.0 - golden);
        t[size_t(i)] = {r * std::cos(a), r * std::sin(a), z};
    }
    // The formula covers entries 0 to 254; the last one points straight down, since z grows
    // downward.
    t[255] = {0, 0, 1};
    return t;
}

TEST(AssetModels, HeadersCountsAndLimits) {
    for (const model_case& c : MODELS) {
        SCOPED_TRACE(c.file);
        const kv6 m = read_kv6(ASSETS + "/kv6/" + c.file + ".kv6");
        ASSERT_TRUE(m.ok) << m.error;
        ASSERT_GT(m.voxels.size(), 0u);
        if (c.limit > 0) {
            // The small allowance absorbs rounding: 12 voxels at 0.1 come out a hair above 1.2 in
            // double arithmetic but must still pass the limit of 1.2.
            EXPECT_LE(std::max({m.sx, m.sy, m.sz}) * c.scale, c.limit + 1e-9);
        }
        if (!std::isnan(c.pivot_x)) {
            EXPECT_FLOAT_EQ(m.px, c.pivot_x);
            EXPECT_FLOAT_EQ(m.py, c.pivot_y);
            EXPECT_FLOAT_EQ(float(m.sz) - m.pz, c.pivot_up);  // the game measures the pivot upward
        }
        bool team = false;
        for (const kv6_voxel& v : m.voxels) {
            // The reader derives x and y from its loops, so they are in range by construction, but
            // it takes z from the file unchecked.
            ASSERT_LT(v.z, m.sz);
            team |= !v.r && !v.g && !v.b;
        }
        // Works in both directions: a model without team colour must not contain a single pure
        // black voxel.
        EXPECT_EQ(team, c.team) << "team-colour voxels";
        // Within a column voxels run from the top down, without repeats.
        for (size_t i = 1; i < m.voxels.size(); i++) {
            // Voxels of one column are adjacent in the list, so comparing each with its
            // predecessor is enough to prove the order.
            if (m.voxels[i].x == m.voxels[i - 1].x && m.voxels[i].y == m.voxels[i - 1].y) {
                EXPECT_GT(m.voxels[i].z, m.voxels[i - 1].z);
            }
        }
    }
}

TEST(AssetModels, OnlySurfaceVoxelsWithExactFaceBitsAndNearestNormals) {
    const auto table = normal_table();
    for (const model_case& c : MODELS) {
        SCOPED_TRACE(c.file);
        const kv6 m = read_kv6(ASSETS + "/kv6/" + c.file + ".kv6");
        ASSERT_TRUE(m.ok) << m.error;
        // Cells outside the model are those reachable from beyond the box through
        // unstored cells; unstored cells not reached are the model's hidden interior.
        const int X = m.sx + 2, Y = m.sy + 2, Z = m.sz + 2;
        // Shifts coordinates by one so that -1 maps to 0. For a 2x3x4 model the grid is 4x5x6:
        // (-1, -1, -1) gives 0 and (2, 3, 4) gives (3 * 5 + 4) * 6 + 5 = 119, the last cell.
        auto idx = [&](int x, int y, int z) { return (size_t(x + 1) * Y + size_t(y + 1)) * Z + size_t(z + 1); };
        std::vector<uint8_t> stored(size_t(X) * Y * Z), outside(size_t(X) * Y * Z);
        for (const kv6_voxel& v : m.voxels) stored[idx(v.x, v.y, v.z)] = 1;
        // An explicit stack replaces recursion, whose depth could grow with the number of empty
        // cells. The start corner lies in the border, where no voxel can be.
        std::vector<std::array<int, 3>> stack = {{-1, -1, -1}};
        outside[idx(-1, -1, -1)] = 1;
        // The order matters: the position in this list is also the number of the face bit tested
        // below.
        const int dirs[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
        while (!stack.empty()) {
            const auto p = stack.back();
            stack.pop_back();
            for (const auto& d : dirs) {
                const int x = p[0] + d[0], y = p[1] + d[1], z = p[2] + d[2];
                if (x < -1 || y < -1 || z < -1 || x > m.sx || y > m.sy || z > m.sz) continue;
                const size_t i = idx(x, y, z);
                if (stored[i] || outside[i]) continue;
                // Marked when pushed, not when popped, so a cell enters the stack at most once and
                // the fill ends.
                outside[i] = 1;
                stack.push_back({x, y, z});
            }
        }
        for (const kv6_voxel& v : m.voxels) {
            // Bit order: -x, +x, -y, +y, -z (top), +z (bottom).
            uint8_t expect = 0;
            double n[3] = {0, 0, 0};
            for (int k = 0; k < 6; k++)
                if (outside[idx(v.x + dirs[k][0], v.y + dirs[k][1], v.z + dirs[k][2])]) {
                    expect |= uint8_t(1 << k);
                    // Adds up the directions of the open faces. With -x and the top open, the bits
                    // are 1 + 16 = 17 and the sum is (-1, 0, -1), a slope between the two.
                    for (int a = 0; a < 3; a++) n[a] += dirs[k][a];
                }
            ASSERT_NE(expect, 0) << "hidden voxel stored at " << v.x << "," << v.y << "," << v.z;
            ASSERT_EQ(v.faces, expect) << "face bits at " << v.x << "," << v.y << "," << v.z;
            const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            if (len < 1e-9) continue;  // opposite faces cancel: any normal will do
            // Lower than any cosine, so the first table entry always replaces it.
            double best = -2;
            for (const auto& t : table) best = std::max(best, (t[0] * n[0] + t[1] * n[1] + t[2] * n[2]) / len);
            const auto& chosen = table[v.normal];
            // Compares how well the chosen normal fits, not its index, so another entry that fits
            // practically as well is accepted.
            EXPECT_NEAR((chosen[0] * n[0] + chosen[1] * n[1] + chosen[2] * n[2]) / len, best, 1e-4)
                << "normal at " << v.x << "," << v.y << "," << v.z;
        }
    }
}

TEST(AssetModels, ReaderRejectsInconsistentCounts) {
    const std::vector<uint8_t> good = read_file_bytes(ASSETS + "/kv6/grenade.kv6");
    ASSERT_GT(good.size(), 40u);
    const std::string path = (fs::temp_directory_path() / "tessarock_bad.kv6").string();
    struct damage {
        const char* what;
        size_t offset;  // from the end when negative sizes are not needed
        int delta;
    };
    const size_t n = u32(good, 28);
    // One more voxel makes the expected file length 8 bytes longer, so the length test rejects it.
    // The slice count sits right after the voxel records and no longer matches the sum of its
    // columns.
    const damage cases[] = {{"voxel count", 28, 1}, {"first slice count", 32 + n * 8, 1}, {"magic", 0, 1}};
    for (const damage& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good;
        // The cast wraps 255 to 0, so the byte changes in every case.
        bad[c.offset] = uint8_t(bad[c.offset] + c.delta);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bad.data()), std::streamsize(bad.size()));
        EXPECT_FALSE(read_kv6(path).ok);
    }
    fs::remove(path);
}

// ---- fonts and configuration ---------------------------------------------------

TEST(AssetFonts, BothFontsLoadInTheRasteriser) {
    for (const char* f : {"Fixedsys.ttf", "Terminal.ttf"}) {
        SCOPED_TRACE(f);
        std::vector<uint8_t> data = read_file_bytes(ASSETS + "/fonts/" + f);
        ASSERT_GT(data.size(), 1000u);
        stbtt_fontinfo info;
        // stb_truetype keeps a pointer to the bytes instead of copying them, so data has to live
        // as long as info is used.
        ASSERT_TRUE(stbtt_InitFont(&info, data.data(), stbtt_GetFontOffsetForIndex(data.data(), 0)));
        // Glyph 0 stands for a missing character, so any other index shows that the font maps the
        // letter A.
        EXPECT_NE(stbtt_FindGlyphIndex(&info, 'A'), 0);
    }
}

TEST(AssetConfig, DefaultsInTheWritersLayout) {
    const std::vector<uint8_t> raw = read_file_bytes(ASSETS + "/config.ini");
    const std::string text(raw.begin(), raw.end());
    ASSERT_FALSE(text.empty());
    // Every line ends with CR LF; entries are "name", spaces to column 31, "= value".
    size_t start = 0, entries = 0;
    while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "unterminated last line";
        const std::string line = text.substr(start, end - start);
        // The search stops at the first CR LF pair, so a stray CR before it or a bare LF would
        // still be inside the line.
        EXPECT_EQ(line.find('\r'), std::string::npos);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        if (!line.empty() && line[0] != '[') {
            // Fatal because the check of columns 31 and 32 needs at least 33 characters.
            ASSERT_GE(line.size(), 33u) << line;
            EXPECT_EQ(line.substr(31, 2), "= ") << line;
            // The first space must directly follow the last non-space before column 31, which
            // rules out spaces inside the name and other padding characters. For "vsync" both
            // sides are 5.
            EXPECT_EQ(line.find_first_of(' '), line.find_last_not_of(' ', 30) + 1) << line;
            entries++;
        }
        start = end + 2;
    }
    std::map<std::string, std::string> values;
    // Captures nothing, so it converts to the plain function pointer the parser takes; the map
    // arrives through user. Returning nonzero tells the parser to continue.
    auto handler = [](void* user, const char* section, const char* name, const char* value) -> int {
        (*static_cast<std::map<std::string, std::string>*>(user))[std::string(section) + "." + name] = value;
        return 1;
    };
    ASSERT_EQ(ini_parse_string(text.c_str(), handler, &values), 0);
    // A repeated key would collapse into one map entry and make the map smaller than the number of
    // lines counted.
    EXPECT_EQ(values.size(), entries);
    const std::pair<const char*, const char*> expected[] = {
        {"client.name", "DEV_CLIENT"},         {"client.xres", "800"},          {"client.yres", "600"},
        {"client.windowed", "1"},              {"client.multisamples", "0"},    {"client.greedy_meshing", "0"},
        {"client.vsync", "120"},               {"client.mouse_sensitivity", "5.000000"},
        {"client.show_news", "1"},             {"client.vol", "10"},            {"client.show_fps", "0"},
        {"client.voxlap_models", "0"},         {"client.force_displaylist", "0"}, {"client.inverty", "0"},
        {"client.smooth_fog", "0"},            {"client.ambient_occlusion", "0"}, {"client.camera_fov", "70.000000"},
        {"client.hold_down_sights", "0"},      {"client.chat_shadow", "0"},     {"client.show_player_arms", "0"},
        {"controls.move_forward", "87"},       {"controls.move_backward", "83"}, {"controls.move_left", "65"},
        {"controls.move_right", "68"},         {"controls.jump", "32"},         {"controls.sprint", "340"},
        {"controls.cube_color_up", "265"},     {"controls.cube_color_down", "264"},
        {"controls.cube_color_left", "263"},   {"controls.cube_color_right", "262"},
        {"controls.tool_spade", "49"},         {"controls.tool_block", "50"},   {"controls.tool_gun", "51"},
        {"controls.tool_grenade", "52"},       {"controls.view_score", "258"},  {"controls.quit_game", "256"},
        {"controls.view_map", "77"},           {"controls.crouch", "341"},      {"controls.sneak", "86"},
        {"controls.volume_up", "334"},         {"controls.volume_down", "333"}, {"controls.reload", "82"},
        {"controls.chat_global", "84"},        {"controls.fullscreen", "300"},  {"controls.screenshot", "294"},
        {"controls.change_team", "44"},        {"controls.change_weapon", "46"},
        {"controls.cube_color_sample", "69"},  {"controls.chat_command", "47"}, {"controls.hide_hud", "295"},
        {"controls.last_tool", "81"},          {"controls.network_stats", "301"}, {"controls.save_map", "298"},
    };
    // Same count plus every expected key with its value means there are no extra settings either.
    // It comes before the loop because values[key] inserts missing keys and would change the size.
    EXPECT_EQ(values.size(), std::size(expected));
    for (const auto& [key, value] : expected) EXPECT_EQ(values[key], value) << key;
}

// ---- determinism -----------------------------------------------------------------

std::map<std::string, std::vector<uint8_t>> tree(const fs::path& root) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = read_file_bytes(e.path().string());
    return files;
}

TEST(AssetGenerator, TwoRunsWriteIdenticalBytesMatchingTheBuild) {
    if (!TEST_NATIVE_TOOLS)
        GTEST_SKIP() << "the asset generator is built natively only";
    const std::string tool = std::string(TESSAROCK_BINARY_DIR) + "/tools/assetgen/assetgen";
    ASSERT_TRUE(fs::exists(tool));
    // The process id keeps test runs at the same time out of each other's directories.
    const fs::path base = fs::temp_directory_path() / ("tessarock_assetgen_" + std::to_string(::getpid()));
    const fs::path a = base / "a", b = base / "b";
    ASSERT_EQ(std::system(("'" + tool + "' '" + a.string() + "'").c_str()), 0);
    ASSERT_EQ(std::system(("'" + tool + "' '" + b.string() + "'").c_str()), 0);
    const auto ta = tree(a), tb = tree(b), built = tree(ASSETS);
    EXPECT_EQ(ta.size(), 91u);  // 29 images, 40 sounds, 21 models, config.ini; fonts are copied only when named
    // Walks the files of the first run only, as the build tree may hold more, such as the fonts.
    // The ASSERT on count goes before at(), which would throw for a missing name.
    for (const auto& [name, bytes] : ta) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(tb.count(name));
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing the contents of both files.
        EXPECT_TRUE(bytes == tb.at(name)) << "differs between runs";
        ASSERT_TRUE(built.count(name));
        EXPECT_TRUE(bytes == built.at(name)) << "build tree is stale";
    }
    fs::remove_all(base);
}

// The build's stamp is the generator's manifest; with --if-missing the generator
// leaves a complete directory alone and refills one that lost any file.
TEST(AssetGenerator, ManifestRefillsAPartlyDeletedDirectory) {
    if (!TEST_NATIVE_TOOLS)
        GTEST_SKIP() << "the asset generator is built natively only";
    const std::string tool = std::string(TESSAROCK_BINARY_DIR) + "/tools/assetgen/assetgen";
    const fs::path base = fs::temp_directory_path() / ("tessarock_assetgen_stamp_" + std::to_string(::getpid()));
    // The manifest lies beside the output directory, not in it, so tree(out) does not count it.
    const fs::path out = base / "assets", manifest = base / "assets.stamp";
    fs::create_directories(base);
    const std::string run = "'" + tool + "' '" + out.string() + "' --manifest '" + manifest.string() + "'";
    ASSERT_EQ(std::system(run.c_str()), 0);
    const std::vector<uint8_t> listed = read_file_bytes(manifest.string());
    const std::string text(listed.begin(), listed.end());
    // Each listed file takes one line ending in a newline, so counting newlines counts files.
    EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), tree(out).size()) << "every file listed";
    EXPECT_NE(text.find("wav/horn.wav\n"), std::string::npos);
    EXPECT_NE(text.find("config.ini\n"), std::string::npos);

    // All there: nothing is written (a file changed by hand stays as it is).
    std::ofstream(out / "png/white.png", std::ios::binary) << "edited";
    ASSERT_EQ(std::system((run + " --if-missing").c_str()), 0);
    // Six bytes is the length of "edited", so the generator left the file alone.
    EXPECT_EQ(read_file_bytes((out / "png/white.png").string()).size(), 6u);

    // Any file missing, even one deep in a folder: everything is generated again.
    for (const char* gone : {"wav/horn.wav", "kv6/grenade.kv6", "config.ini"}) {
        SCOPED_TRACE(gone);
        fs::remove(out / gone);
        ASSERT_EQ(std::system((run + " --if-missing").c_str()), 0);
        EXPECT_TRUE(fs::is_regular_file(out / gone));
        // The picture was not the file removed, so its return to full size shows that everything
        // was written again and not just the gap filled.
        EXPECT_GT(read_file_bytes((out / "png/white.png").string()).size(), 6u);
        // Puts the marker back, so the next round can again tell a full run from a partial one.
        std::ofstream(out / "png/white.png", std::ios::binary) << "edited";
    }
    fs::remove_all(base);
}

}  // namespace
