// Reading sounds: the WAV reader over the generated files in memory against a
// plain copy of the same bytes (its natural bound), and the stereo mixdown.
#include "view/sound.h"
#include "core/wav.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> load(const std::string& path) {
    std::vector<uint8_t> b;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return b;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        b.insert(b.end(), buf, buf + n);
    std::fclose(f);
    return b;
}

// Every file of the sound table, as the game loads them.
const std::vector<std::vector<uint8_t>>& files() {
    static const std::vector<std::vector<uint8_t>> all = [] {
        std::vector<std::vector<uint8_t>> v;
        for (const sound_file& f : sound_files)
            v.push_back(load(std::string(TESSAROCK_ASSET_DIR) + "/" + f.path));
        return v;
    }();
    return all;
}

int64_t total_bytes() {
    int64_t n = 0;
    for (const auto& f : files())
        n += static_cast<int64_t>(f.size());
    return n;
}

void BM_ReadAllSounds(benchmark::State& st) {
    for (auto _ : st) {
        for (const auto& f : files()) {
            wav_sound w;
            if (wav_read_memory(f, w) != wav_error::NONE)
                st.SkipWithError("a generated sound did not read");
            benchmark::DoNotOptimize(w.samples.data());
        }
    }
    st.SetBytesProcessed(st.iterations() * total_bytes());
}
BENCHMARK(BM_ReadAllSounds);

void BM_CopyAllSounds(benchmark::State& st) {  // bound: one copy of the same bytes into a new block
    for (auto _ : st) {
        for (const auto& f : files()) {
            std::vector<int16_t> out(f.size() / 2);
            std::memcpy(out.data(), f.data(), out.size() * 2);
            benchmark::DoNotOptimize(out.data());
        }
    }
    st.SetBytesProcessed(st.iterations() * total_bytes());
}
BENCHMARK(BM_CopyAllSounds);

void BM_MixdownStereo(benchmark::State& st) {
    const std::vector<int16_t> stereo(static_cast<size_t>(st.range(0)) * 2, 1234);
    std::vector<int16_t> mono;
    for (auto _ : st) {
        sound_mixdown(stereo, 2, mono);
        benchmark::DoNotOptimize(mono.data());
    }
    st.SetItemsProcessed(st.iterations() * st.range(0));
}
BENCHMARK(BM_MixdownStereo)->Arg(136710);  // the intro's frames

}  // namespace

BENCHMARK_MAIN();
