#include "log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

std::string read_all(FILE* f) {
    std::string s;
    rewind(f);
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    return s;
}

struct LogCapture : ::testing::Test {
    FILE* console = tmpfile();
    char path[64] = "/tmp/tessarock-log-XXXXXX";
    void SetUp() override {
        int fd = mkstemp(path);
        close(fd);
        log_set_console(console, false);
        ASSERT_TRUE(log_open_file(path));
        log_set_level(LOG_LEVEL_INFO);
    }
    void TearDown() override {
        log_close_file();
        log_set_console(nullptr, false);
        fclose(console);
        unlink(path);
    }
    std::string file_text() {
        log_close_file();
        FILE* f = fopen(path, "rb");
        std::string s = read_all(f);
        fclose(f);
        return s;
    }
};

TEST_F(LogCapture, ConsoleAndFileLayouts) {
    log_message(LOG_LEVEL_WARN, "chunk", 12, "a %d", 1);
    log_message(LOG_LEVEL_ERROR, "main.cpp", 722, "b %s", "x");
    log_message(LOG_LEVEL_DEBUG, "main", 1, "hidden");
    std::string con = read_all(console);
    // "HH:MM:SS WARN  chunk:12: a 1\n"
    ASSERT_EQ(con.size(), strlen("00:00:00 WARN  chunk:12: a 1\n00:00:00 ERROR main:722: b x\n"));
    EXPECT_EQ(con.substr(8, 21), " WARN  chunk:12: a 1\n");
    EXPECT_EQ(con.substr(29 + 8), " ERROR main:722: b x\n");
    std::string file = file_text();
    // "YYYY-MM-DD HH:MM:SS WARN  chunk:12: a 1\n"
    ASSERT_EQ(file.size(), 2 * 20 + strlen("WARN  chunk:12: a 1\n") + strlen("ERROR main:722: b x\n"));
    EXPECT_EQ(file.substr(19, 21), " WARN  chunk:12: a 1\n");
    EXPECT_EQ(file.substr(40 + 19), " ERROR main:722: b x\n");
}

TEST_F(LogCapture, ColouredConsoleUsesAnsiEscapes) {
    log_set_console(console, true);
    log_message(LOG_LEVEL_INFO, "main", 3, "hello");
    std::string con = read_all(console);
    EXPECT_NE(con.find("\x1b[92mINFO  "), std::string::npos);
    EXPECT_NE(con.find("\x1b[90mmain:3: \x1b[0mhello\n"), std::string::npos);
}

TEST_F(LogCapture, AppendsToExistingFile) {
    log_message(LOG_LEVEL_INFO, "main", 1, "first");
    log_close_file();
    ASSERT_TRUE(log_open_file(path));
    log_message(LOG_LEVEL_INFO, "main", 2, "second");
    std::string file = file_text();
    EXPECT_NE(file.find("first\n"), std::string::npos);
    EXPECT_NE(file.find("second\n"), std::string::npos);
}

TEST(LogFatal, ExitsWithStatusOne) {
    EXPECT_EXIT(LOG_FATAL_ALLOC("list_add"), ::testing::ExitedWithCode(1),
                "Critical error: memory allocation failed \\(list_add:[0-9]+\\)");
}

}  // namespace
