// What end-to-end tests read off the real client's screen and speakers beyond
// client_process.h's pixel counts and kept pictures: the screenshot its F5 key
// writes, the kill feed's colour, the sound it plays (through OpenAL's wave
// output into a file); and the flat map those tests play on.
#pragma once

#include "client_process.h"
#include "test_platform.h"

#include <lodepng.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace client_screen {

using client_process::fs::path;

inline constexpr int W = 800, H = 600;  // the window size the tests configure

// F5, then the screenshot once it decodes whole (it may still be being
// written). Earlier ones are removed first: a name has whole seconds only, so
// the next one may have the same name. `wait(ready)` waits the test's way (a
// scripted player keeps pumping its connection meanwhile).
template <class Wait>
bool take(client_process::Client& c, std::vector<uint8_t>& rgba, Wait&& wait) {
    for (const path& f : c.files_in("screenshots"))
        client_process::fs::remove(f);
    if (!c.key("F5"))
        return false;
    return wait([&] {
        for (const path& f : c.files_in("screenshots")) {
            unsigned w = 0, h = 0;
            rgba.clear();
            if (lodepng::decode(rgba, w, h, f.string()) == 0 && w == W && h == H)
                return true;
        }
        return false;
    });
}

// Small red text (the kill feed) on the sky: red blended with the sky's blue.
inline bool kill_feed_red(const uint8_t* p) { return p[0] > 180 && p[1] < 130 && p[2] < 140; }

// The 16-bit samples written so far by the client's audio output, from byte `from` of the data.
struct Audio {
    path file;  // set by start_recording_sound
    // The first sample's offset in the file's bytes, past the data chunk's id and size.
    static size_t data_start(const std::string& bytes) {
        const size_t at = bytes.find("data");
        return at == std::string::npos ? std::string::npos : at + 8;
    }
    size_t size() const {
        std::error_code ec;
        const auto n = client_process::fs::file_size(file, ec);
        return ec ? 0 : static_cast<size_t>(n);
    }
    int loudest(size_t from, size_t to) const {
        const std::string t = client_process::read_file(file);
        const size_t start = data_start(t);
        if (start == std::string::npos)
            return -1;
        from = std::max(from, start);
        to = std::min(to, t.size());
        int peak = 0;
        for (size_t i = from + ((from - start) & 1); i + 1 < to; i += 2) {
            const int16_t s = static_cast<int16_t>(static_cast<uint8_t>(t[i]) | static_cast<uint8_t>(t[i + 1]) << 8);
            peak = std::max(peak, std::abs(static_cast<int>(s)));
        }
        return peak;
    }
};

// Starts the client with its sound going to <dir>/audio.wav (mono, 16-bit,
// 22 050 Hz); the test's own later clients get the null output again.
inline bool start_recording_sound(client_process::Client& c, Audio& audio, std::vector<std::string> args) {
    audio.file = c.dir / "audio.wav";
    const path conf = c.dir / "alsoft.conf";
    std::ofstream(conf) << "[general]\nchannels = mono\nsample-type = int16\nfrequency = 22050\ndither = false\n"
                        << "[wave]\nfile = " << audio.file.string() << "\n";
    test_set_env("ALSOFT_DRIVERS", "wave");
    test_set_env("ALSOFT_CONF", conf.string().c_str());
    const bool started = c.start(std::move(args));
    test_set_env("ALSOFT_DRIVERS", "null");
    test_set_env("ALSOFT_CONF", nullptr);
    return started;
}

// A 512 x 512 VXL map of one flat ground whose top block is at wire z
// `surface` (colour 0x336699), written to build/<name>.vxl; returns its path.
inline std::string flat_map(const char* name, int surface) {
    const std::string file = std::string(TESSAROCK_BINARY_DIR) + "/" + name + ".vxl";
    const uint8_t z = static_cast<uint8_t>(surface);
    std::vector<uint8_t> vxl;
    for (int i = 0; i < 512 * 512; i++)
        vxl.insert(vxl.end(), {0, z, z, 0, 0x99, 0x66, 0x33, 0x7F});
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(vxl.data()), static_cast<std::streamsize>(vxl.size()));
    return file;
}

}  // namespace client_screen
