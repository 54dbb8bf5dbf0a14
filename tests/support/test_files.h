// Whole reads of what a test wrote or a program left behind (an open stream,
// a file), and the folder where tests leave pictures and files for a person
// to look at: <build>/artefacts.
#pragma once

#include "test_platform.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

// Everything written to `f` so far, from its start; the stream stays open
// for more writes.
inline std::string read_all(FILE* f) {
    std::string s;
    std::fflush(f);
    std::rewind(f);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    return s;
}

// A read-write file standing in for a console or a log while it lives.
// std::tmpfile cannot be relied on when many test programs start at once
// under wine (they are handed the same names and then no file at all), so
// each stream is a file in a fresh folder of its own, removed with it.
struct TempStream {
    std::string dir = test_make_temp_dir("tessarock-stream");
    FILE* f = dir.empty() ? nullptr : std::fopen((std::filesystem::path(dir) / "stream").string().c_str(), "w+b");

    TempStream() = default;
    TempStream(const TempStream&) = delete;
    TempStream& operator=(const TempStream&) = delete;
    ~TempStream() {
        if (f)
            std::fclose(f);
        test_remove_all(dir);
    }
};

// The whole file; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<uint8_t> read_file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// <build>/artefacts/<name>, the folder made if need be.
inline std::filesystem::path artefact_path(const std::string& name) {
    const std::filesystem::path dir = std::filesystem::path(TESSAROCK_BINARY_DIR) / "artefacts";
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    return dir / name;
}
