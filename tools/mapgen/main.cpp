// mapgen --seed N [--arena] --out FILE.vxl: writes a generated map (or the
// small arena) as a VXL file.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mapgen.h"

namespace {

// Parses the command line, builds one map in memory from the seed and saves it as a VXL file. Both
// a seed and an output path are required, and an unknown or incomplete option ends the run. Exit
// status 2 means bad arguments, 1 a failed generation or write.
int usage() {
    std::fprintf(stderr, "usage: mapgen --seed N [--arena] --out FILE.vxl\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const char* out = nullptr;
    const char* seed_text = nullptr;
    bool arena = false;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc)
            seed_text = argv[++i];
        else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc)
            out = argv[++i];
        else if (std::strcmp(argv[i], "--arena") == 0)
            arena = true;
        else
            return usage();
    }
    if (!out || !seed_text)
        return usage();
    char* end = nullptr;
    unsigned long seed = std::strtoul(seed_text, &end, 0);
    // Base 0 accepts decimal, 0x hex and leading-zero octal. Empty text, trailing characters as in
    // "12x" and values beyond 32 bits are refused, so no seed gets silently truncated.
    if (!*seed_text || *end || seed > 0xFFFFFFFFul) {
        std::fprintf(stderr, "mapgen: bad seed '%s'\n", seed_text);
        return 2;
    }
    voxel_map map;
    const bool made = arena ? mapgen_arena(&map, static_cast<uint32_t>(seed)) : mapgen_generate(&map, static_cast<uint32_t>(seed));
    if (!made) {
        std::fprintf(stderr, "mapgen: generation failed\n");
        return 1;
    }
    size_t n = map_write_file(&map, out);
    if (n == 0) {
        std::fprintf(stderr, "mapgen: cannot write '%s'\n", out);
        return 1;
    }
    std::printf("%s: %zu bytes\n", out, n);
    return 0;
}
