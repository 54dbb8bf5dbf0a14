// Reading the server list: a list of 1000 servers through the typed, bounded
// reader against a bare JSON parse of the same bytes (its natural bound), the
// default sort that every ping result triggers, and the HTTP answer parser
// over a large chunked body against a plain copy of the same bytes.
#include "network/http.h"
#include "network/serverlist.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <vector>

namespace {

const std::string& list_json() {
    // Built once on the first call and kept for the rest of the run, so both parsers read the very
    // same bytes and building the text is not timed.
    static const std::string text = [] {
        std::string s = "[";
        for (int i = 0; i < 1000; i++) {
            if (i)
                s += ",";
            // The fields vary by index to give the sort both ties and differences: players_current
            // runs from 0 to 32, so server 32 is full at 32/32 and server 33 is empty again. The
            // identifier stays distinct for each entry.
            s += "{\"players_current\":" + std::to_string(i % 33) + ",\"players_max\":32,\"name\":\"Server number " +
                 std::to_string(i) + " with a long name\",\"map\":\"map" + std::to_string(i % 50) +
                 "\",\"game_mode\":\"" + (i % 3 ? "ctf" : "tc") + "\",\"identifier\":\"vxw://" +
                 std::to_string(16777343 + i) + ":32887\",\"country\":\"" + (i % 2 ? "DE" : "US") +
                 "\",\"latitude\":52.5,\"longitude\":13.4,\"version\":\"0.75\"}";
        }
        return s + "]";
    }();
    return text;
}

void BM_ServerlistParse(benchmark::State& state) {
    const std::string& text = list_json();
    std::vector<server_entry> out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(serverlist_parse(text, out));
        benchmark::DoNotOptimize(out.data());
    }
    // Counting input bytes, not servers, makes this rate directly comparable with the bare parse
    // below.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ServerlistParse);

void BM_JsonParseOnly(benchmark::State& state) {
    const std::string& text = list_json();
    for (auto _ : state) {
        // With exceptions turned off, malformed text would give a discarded value instead of a
        // throw. The document is destroyed inside the loop, so freeing its tree is timed too.
        nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
        benchmark::DoNotOptimize(doc.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_JsonParseOnly);

void BM_ServerlistSortDefault(benchmark::State& state) {
    std::vector<server_entry> base;
    serverlist_parse(list_json(), base);
    std::vector<server_entry> work;
    for (auto _ : state) {
        // The sort works in place, so each pass needs the unsorted order back; otherwise every
        // pass after the first would sort a sorted list. This copy is part of the measured time.
        work = base;
        serverlist_sort(work, serverlist_order::DEFAULT);
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(base.size()));
}
BENCHMARK(BM_ServerlistSortDefault);

std::string chunked_answer() {
    std::string s = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The chunk length has to match the size line written in the loop: 1000 is hexadecimal for
    // 4096. Changing one means changing the other. 256 chunks make a body of 1 MiB.
    const std::string chunk(4096, 'x');
    for (int i = 0; i < 256; i++)
        s += "1000\r\n" + chunk + "\r\n";
    // A chunk of size zero followed by an empty line ends a chunked body.
    return s + "0\r\n\r\n";
}

void BM_HttpParseChunked(benchmark::State& state) {
    const std::string answer = chunked_answer();
    std::vector<char> buf(answer.size() + 1);
    for (auto _ : state) {
        std::memcpy(buf.data(), answer.data(), answer.size());  // the parser decodes in place
        http_response r;
        benchmark::DoNotOptimize(http_parse_response(buf.data(), answer.size(), r));
    }
    // Counts the bytes on the wire, framing included: each chunk takes 6 + 4096 + 2 = 4104 bytes
    // for 4096 of body.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(answer.size()));
}
BENCHMARK(BM_HttpParseChunked);

// Repeats the copy that the parse benchmark makes in each pass, so the difference between the two
// times is the parser's own work.
void BM_CopyOnly(benchmark::State& state) {
    const std::string answer = chunked_answer();
    std::vector<char> buf(answer.size() + 1);
    for (auto _ : state) {
        std::memcpy(buf.data(), answer.data(), answer.size());
        benchmark::DoNotOptimize(buf.data());
        // Makes the compiler treat the copied bytes as read, so it cannot drop the memcpy as a
        // dead store.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(answer.size()));
}
BENCHMARK(BM_CopyOnly);

}  // namespace

BENCHMARK_MAIN();
