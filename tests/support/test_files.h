// Whole reads of what a test wrote or a program left behind (an open stream,
// a file), and the folder where tests leave pictures and files for a person
// to look at: <build>/artefacts.
#pragma once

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
