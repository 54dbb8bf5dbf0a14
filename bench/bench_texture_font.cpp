/*
 * Times the CPU side of textures and text: growing an image to power-of-two sides, baking a font
 * atlas, measuring a string and laying it out as vertices. The font file is read once before main
 * and shared by the font benchmarks, which keeps disk access out of the timings. Measuring and
 * layout bake their atlas before the loop, so only the text work is timed there.
 */
#include "view/font.h"
#include "view/texture.h"
#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>
#include <vector>

// Gives an empty vector when the file cannot be opened.
static std::vector<uint8_t> load(const char* p) {
    std::vector<uint8_t> b; FILE* f = fopen(p, "rb"); if (!f) return b;
    uint8_t buf[65536]; size_t n; while ((n = fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
    fclose(f); return b;
}
static const std::vector<uint8_t> TTF = load("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");

static void BM_Resize(benchmark::State& st) {
    const int w = st.range(0), h = st.range(1);
    texture src; src.width = w; src.height = h; src.pixels.assign(size_t(w) * h * 4, 77);
    for (auto _ : st) {
        // The resize changes its argument, so each pass starts from a new copy; BM_Copy shows what
        // that copy costs for the larger image.
        texture t = src;
        texture_resize_pow2(t, 0, texture_caps{16384, false});
        benchmark::DoNotOptimize(t.pixels.data());
    }
    // Items are pixels of the result: 100 x 20 grows to 128 x 32, and 1000 x 700 to 1024 x 1024.
    // Another size in Args needs its own case here.
    st.SetItemsProcessed(st.iterations() * int64_t(src.width <= 128 ? 128 * 32 : 1024 * 1024));
}
BENCHMARK(BM_Resize)->Args({100, 20})->Args({1000, 700});

static void BM_Copy(benchmark::State& st) {  // bound: copying the source pixels alone
    texture src; src.width = 1000; src.height = 700; src.pixels.assign(size_t(1000) * 700 * 4, 77);
    for (auto _ : st) { texture t = src; benchmark::DoNotOptimize(t.pixels.data()); }
}
BENCHMARK(BM_Copy);

static void BM_Bake(benchmark::State& st) {
    // The atlas is created and destroyed in each pass, so its allocations are timed as well.
    for (auto _ : st) { font_atlas a; font_bake(TTF, float(st.range(0)), 16384, a); benchmark::DoNotOptimize(a.bitmap.data()); }
}
BENCHMARK(BM_Bake)->Arg(16)->Arg(32);

static void BM_Width(benchmark::State& st) {
    font_atlas a; font_bake(TTF, 16, 16384, a);
    const std::string text = "Press 1 to join Blue Team / Press 2 to join Green Team - 64 chars";
    for (auto _ : st) benchmark::DoNotOptimize(font_text_width(a.chardata.data(), text));
    st.SetBytesProcessed(st.iterations() * int64_t(text.size()));
}
BENCHMARK(BM_Width);

static void BM_Layout(benchmark::State& st) {
    font_atlas a; font_bake(TTF, 16, 16384, a);
    // The font is filled by hand from the atlas.
    font f; f.chardata = a.chardata; f.width = a.width; f.height = a.height;
    const std::string text = "Press 1 to join Blue Team / Press 2 to join Green Team - 64 chars";
    static int16_t pos[4096], tex[4096];
    for (auto _ : st) {
        font_cursor at = font_cursor_start(10, 16);
        benchmark::DoNotOptimize(font_build_vertices(f, 500, 16, text, at, pos, tex, 341));
    }
    st.SetItemsProcessed(st.iterations() * int64_t(text.size()));
}
BENCHMARK(BM_Layout);
BENCHMARK_MAIN();
