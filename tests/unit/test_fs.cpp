// The file system layer: files named in UTF-8 outside ASCII are opened,
// found and removed under their real names on both systems (the unit tests
// also run under wine), and a save through a temporary file either puts the
// new bytes in place or leaves the old file as it was.
#include "platform/fs.h"

#include "core/file.h"
#include "test_files.h"
#include "test_platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// "démo-€-漢.demo" in UTF-8: two-, three-byte and CJK characters.
constexpr const char* WIDE_NAME = "d\xC3\xA9mo-\xE2\x82\xAC-\xE6\xBC\xA2.demo";

struct FsScratch : testing::Test {
    std::string dir;
    void SetUp() override {
        dir = test_make_temp_dir("tessarock-fs");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override { test_remove_all(dir); }
    std::string in_dir(const std::string& name) const { return dir + "/" + name; }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(fs_path(dir.c_str())))
            out.push_back(fs_utf8(e.path().filename()));
        return out;
    }
};

TEST_F(FsScratch, ANameOutsideAsciiIsTheFilesRealName) {
    const std::string path = in_dir(WIDE_NAME);
    FILE* f = fs_open(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << "cannot create " << path;
    ASSERT_EQ(std::fwrite("abc", 1, 3, f), 3u);
    ASSERT_EQ(std::fclose(f), 0);
    // The folder lists it by that name: not in another code page's reading.
    EXPECT_EQ(names(), (std::vector<std::string>{WIDE_NAME}));
    EXPECT_TRUE(file_exists(path.c_str()));
    EXPECT_FALSE(file_dir_exists(path.c_str()));
    EXPECT_EQ(file_size(path.c_str()), 3);
    std::vector<uint8_t> bytes;
    EXPECT_EQ(file_read(path.c_str(), 100, bytes), file_read_result::OK);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abc");
    // Replaced under the same name, then removed.
    ASSERT_TRUE(fs_write_replace(path.c_str(), "defg", 4));
    EXPECT_EQ(file_size(path.c_str()), 4);
    EXPECT_EQ(names(), (std::vector<std::string>{WIDE_NAME}));
    EXPECT_TRUE(fs_remove(path.c_str()));
    EXPECT_TRUE(names().empty());
    // A folder of that name too.
    ASSERT_TRUE(fs_make_dir(path.c_str()));
    EXPECT_TRUE(file_dir_exists(path.c_str()));
}

TEST_F(FsScratch, ASaveThatFailsLeavesTheOldFile) {
    const std::string OLD = "the old text\n";
    const std::string NEW(4096, 'n');
    const std::string target = in_dir("config.ini");
    enum class obstacle { NONE, TEMPORARY_IS_A_FOLDER, DISK_FULL };
    const struct {
        obstacle in_the_way;
        bool saved;
    } cases[] = {{obstacle::NONE, true}, {obstacle::TEMPORARY_IS_A_FOLDER, false}, {obstacle::DISK_FULL, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.in_the_way));
        ASSERT_TRUE(fs_write_replace(target.c_str(), OLD.data(), OLD.size()));
        if (c.in_the_way == obstacle::TEMPORARY_IS_A_FOLDER) {
            ASSERT_TRUE(fs_make_dir((target + ".tmp").c_str()));
        }
        bool saved;
        {
            // Writes past 100 bytes fail part way, as on a full disk.
            test_file_size_limit limit(c.in_the_way == obstacle::DISK_FULL ? 100 : 0);
            if (c.in_the_way == obstacle::DISK_FULL && !limit.active) {
                std::printf("%s has no file size limit: no full disk\n", TEST_SYSTEM_NAME);
                continue;
            }
            saved = fs_write_replace(target.c_str(), NEW.data(), NEW.size());
        }
        EXPECT_EQ(saved, c.saved);
        EXPECT_EQ(read_file(fs_path(target.c_str())), c.saved ? NEW : OLD);
        if (c.in_the_way == obstacle::TEMPORARY_IS_A_FOLDER)
            test_remove_all(target + ".tmp");
        EXPECT_EQ(names(), (std::vector<std::string>{"config.ini"})) << "no temporary left behind";
    }
    // A folder where the file should be is not replaced, and nothing is left beside it.
    const std::string folder = in_dir("folder");
    ASSERT_TRUE(fs_make_dir(folder.c_str()));
    EXPECT_FALSE(fs_write_replace(folder.c_str(), NEW.data(), NEW.size()));
    EXPECT_TRUE(file_dir_exists(folder.c_str()));
    EXPECT_FALSE(file_exists((folder + ".tmp").c_str()));
    EXPECT_FALSE(fs_write_replace(in_dir("missing/x.ini").c_str(), NEW.data(), NEW.size()));
}

}  // namespace
