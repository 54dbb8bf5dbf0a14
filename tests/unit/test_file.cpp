#include "core/file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_platform.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct FileScratch : testing::Test {
    fs::path dir;
    void SetUp() override {
        const std::string pattern = test_make_temp_dir("tessarock-file");
        ASSERT_FALSE(pattern.empty());
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    std::string write(const char* name, const std::string& bytes) {
        fs::path p = dir / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
};

TEST_F(FileScratch, LoadReturnsTheBytesAndOneZero) {
    const std::string cases[] = {
        std::string(),                       // empty file: just the terminator
        std::string("a"),
        std::string("x\0y\r\n", 5),           // embedded zero and CR LF survive
        std::string(70000, '\xff'),
    };
    for (const std::string& content : cases) {
        SCOPED_TRACE(content.size());
        std::string path = write("f.bin", content);
        std::vector<uint8_t> bytes = file_load(path.c_str());
        ASSERT_EQ(bytes.size(), content.size() + 1);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end() - 1), content);
        EXPECT_EQ(bytes.back(), 0);
        EXPECT_EQ(file_size(path.c_str()), static_cast<int>(content.size()));
    }
}

TEST_F(FileScratch, ExistenceTests) {
    std::string file = write("present.txt", "x");
    fs::create_directory(dir / "sub");
    struct Case {
        std::string path;
        bool exists, dir_exists;
        int size;
    };
    const Case cases[] = {
        {file, true, false, 1},
        {(dir / "sub").string(), true, true, 0},
        {(dir / "missing").string(), false, false, 0},
        {(dir / "missing" / "deeper").string(), false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(file_exists(c.path.c_str()), c.exists);
        EXPECT_EQ(file_dir_exists(c.path.c_str()), c.dir_exists);
        EXPECT_EQ(file_size(c.path.c_str()), c.size);
    }
}

// The bounded reader of files a user names: the whole file up to its cap, a
// reason instead of the end of the program, nothing kept on a refusal.
TEST_F(FileScratch, ReadGivesTheWholeFileUpToItsCapOrAReason) {
    fs::create_directory(dir / "sub");
    struct Case {
        const char* name;
        std::string content;  // written unless the name is "sub" or "missing"
        size_t max;
        file_read_result result;
    };
    const Case cases[] = {
        {"empty", "", 10, file_read_result::OK},
        {"exact", "0123456789", 10, file_read_result::OK},
        {"one over", "0123456789A", 10, file_read_result::TOO_LARGE},
        {"zero cap", "x", 0, file_read_result::TOO_LARGE},
        {"blocks", std::string(200000, '\x5a'), 200000, file_read_result::OK},  // more than one read block
        {"blocks over", std::string(200001, '\x5a'), 200000, file_read_result::TOO_LARGE},
        {"missing", "", 10, file_read_result::CANNOT_OPEN},
        {"sub", "", 10, file_read_result::CANNOT_OPEN},  // a directory
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        const std::string path =
            name == "missing" || name == "sub" ? (dir / c.name).string() : write(c.name, c.content);
        std::vector<uint8_t> out = {1, 2, 3};  // replaced, or emptied on a refusal
        EXPECT_EQ(file_read(path.c_str(), c.max, out), c.result);
        if (c.result == file_read_result::OK)
            EXPECT_EQ(std::string(out.begin(), out.end()), c.content);
        else
            EXPECT_TRUE(out.empty());
    }
}

TEST_F(FileScratch, LoadOfWhatCannotBeReadEndsTheProgram) {
    fs::create_directory(dir / "sub");
    const std::string cases[] = {(dir / "missing.png").string(), (dir / "sub").string()};
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        // Substrings, not a pattern: a Windows path is full of backslashes. Only
        // the file's own name: where death tests start the program again, the
        // scratch directory of that run has another name.
        const std::string name = fs::path(path).filename().string();
        EXPECT_EXIT(file_load(path.c_str()), testing::ExitedWithCode(1),
                    testing::AllOf(testing::HasSubstr("FATAL "), testing::HasSubstr("ERROR: failed to open '"),
                                   testing::HasSubstr(name + "', exiting")));
    }
}

}  // namespace
