// What end-to-end tests read off the real client's screen: the screenshot its
// F5 key writes, pixel counts in it, and the pictures kept in
// build/artefacts for a person to look at; and the flat map those tests play on.
#pragma once

#include "client_process.h"

#include <lodepng.h>

#include <cstdint>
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

inline void save_artefact(const std::vector<uint8_t>& rgba, const char* name) {
    const path dir = path(TESSAROCK_BINARY_DIR) / "artefacts";
    client_process::fs::create_directories(dir);
    lodepng::encode((dir / name).string(), rgba, W, H);
}

// Pixels of the rectangle [x0, x1) x [y0, y1) that `pick` takes.
inline int count(const std::vector<uint8_t>& rgba, int x0, int y0, int x1, int y1, bool (*pick)(const uint8_t*)) {
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++)
            n += pick(&rgba[(static_cast<size_t>(y) * W + x) * 4]) ? 1 : 0;
    return n;
}

// Small red text (the kill feed) on the sky: red blended with the sky's blue.
inline bool kill_feed_red(const uint8_t* p) { return p[0] > 180 && p[1] < 130 && p[2] < 140; }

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
