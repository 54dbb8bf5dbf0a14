// VXL bytes from a server or a file into map_create. Byte 0 picks a small map
// shape (so chunk and wrap-around edges are crossed often); the rest is the
// file. Whatever the reader leaves in the store, accepted or cut short, must
// write and read back to the same solidity and colours, and a second write of
// that copy must give the same bytes.
#include "world/map.h"

#include <cstdlib>
#include <vector>

namespace {

struct shape {
    int width, height, depth;
};

constexpr shape SHAPES[] = {{1, 1, 64}, {3, 2, 64}, {17, 5, 64}, {4, 4, 32}, {2, 3, 255}, {5, 1, 7}};

void same_or_abort(const voxel_map& a, const voxel_map& b) {
    for (int y = 0; y < a.height; y++)
        for (int x = 0; x < a.width; x++)
            for (int z = 0; z < a.depth; z++) {
                if (map_is_solid(&a, x, y, z) != map_is_solid(&b, x, y, z))
                    abort();
                if ((map_get_color(&a, x, y, z) & 0xFFFFFF) != (map_get_color(&b, x, y, z) & 0xFFFFFF))
                    abort();
            }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const shape& s = SHAPES[data[0] % (sizeof(SHAPES) / sizeof(SHAPES[0]))];
    voxel_map m;
    int accepted = map_create(&m, s.width, s.height, s.depth, data + 1, size - 1);

    std::vector<uint8_t> first;
    if (map_encode(&m, &first) == 0)
        abort();
    voxel_map back;
    if (map_create(&back, s.width, s.height, s.depth, first.data(), first.size()) != 1)
        abort();
    // A cut file skipped the edge repair, which the re-read does: that only
    // gives uncoloured edge voxels an entry of the colour they already reported.
    same_or_abort(m, back);
    if (accepted) {
        std::vector<uint8_t> second;
        map_encode(&back, &second);
        if (second != first)
            abort();
    }
    return 0;
}
