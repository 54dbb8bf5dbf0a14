#include "log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <unistd.h>

namespace {

std::string read_all(FILE* f) {
    std::string s;
    fflush(f);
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
        log_set_level(LOG_LEVEL_INFO);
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

TEST_F(LogCapture, LevelNamesArePaddedToOneColumnOnConsoleAndInFile) {
    struct Case {
        int level;
        const char* console;  // after "HH:MM:SS "
        const char* file;     // after "YYYY-MM-DD HH:MM:SS "
    };
    const Case cases[] = {
        {LOG_LEVEL_TRACE, "TRACE chunk:12: t 1\n", "TRACE chunk:12: t 1\n"},
        {LOG_LEVEL_DEBUG, "DEBUG chunk:12: t 1\n", "DEBUG chunk:12: t 1\n"},
        {LOG_LEVEL_INFO, "INFO  chunk:12: t 1\n", "INFO  chunk:12: t 1\n"},
        {LOG_LEVEL_WARN, "WARN  chunk:12: t 1\n", "WARN  chunk:12: t 1\n"},
        {LOG_LEVEL_ERROR, "ERROR chunk:12: t 1\n", "ERROR chunk:12: t 1\n"},
        {LOG_LEVEL_FATAL, "FATAL chunk:12: t 1\n", "FATAL chunk:12: t 1\n"},
    };
    log_set_level(LOG_LEVEL_TRACE);
    for (const Case& c : cases)
        log_message(c.level, "chunk.cpp", 12, "t %d", 1);
    std::string con = read_all(console);
    std::string expected_console;
    for (const Case& c : cases)
        expected_console += std::string("00:00:00 ") + c.console;
    ASSERT_EQ(con.size(), expected_console.size()) << con;
    std::string file = file_text();
    size_t cpos = 0, fpos = 0;
    const std::regex clock("[0-2][0-9]:[0-5][0-9]:[0-6][0-9] ");
    const std::regex stamp("20[0-9][0-9]-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] ");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.console);
        EXPECT_TRUE(std::regex_match(con.substr(cpos, 9), clock)) << con.substr(cpos, 9);
        EXPECT_EQ(con.substr(cpos + 9, strlen(c.console)), c.console);
        cpos += 9 + strlen(c.console);
        EXPECT_TRUE(std::regex_match(file.substr(fpos, 20), stamp)) << file.substr(fpos, 20);
        EXPECT_EQ(file.substr(fpos + 20, strlen(c.file)), c.file);
        fpos += 20 + strlen(c.file);
    }
    EXPECT_EQ(fpos, file.size());
}

TEST_F(LogCapture, MessagesBelowTheMinimumLevelGoNowhere) {
    log_message(LOG_LEVEL_DEBUG, "main", 1, "hidden");
    log_message(LOG_LEVEL_TRACE, "main", 2, "hidden");
    EXPECT_EQ(read_all(console), "");
    EXPECT_EQ(file_text(), "");
}

TEST_F(LogCapture, ColouredConsoleMarksEachPiece) {
    struct Case {
        int level;
        const char* coloured_name;
    };
    const Case cases[] = {
        {LOG_LEVEL_TRACE, "\x1b[92mTRACE "}, {LOG_LEVEL_DEBUG, "\x1b[96mDEBUG "}, {LOG_LEVEL_INFO, "\x1b[92mINFO  "},
        {LOG_LEVEL_WARN, "\x1b[33mWARN  "},  {LOG_LEVEL_ERROR, "\x1b[91mERROR "}, {LOG_LEVEL_FATAL, "\x1b[91mFATAL "},
    };
    log_set_level(LOG_LEVEL_TRACE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.coloured_name + 5);
        FILE* out = tmpfile();
        log_set_console(out, true);
        log_message(c.level, "main", 3, "hello");
        std::string con = read_all(out);
        fclose(out);
        // white clock, coloured name, grey source, reset before the text
        EXPECT_EQ(con.substr(0, 5), "\x1b[37m");
        EXPECT_EQ(con.substr(14, strlen(c.coloured_name)), c.coloured_name);
        EXPECT_EQ(con.substr(14 + strlen(c.coloured_name)), "\x1b[90mmain:3: \x1b[0mhello\n");
    }
    log_set_console(console, false);
    // The file never carries colours.
    EXPECT_EQ(file_text().find('\x1b'), std::string::npos);
}

// Standard error decides: a terminal gets colours, a file or pipe does not.
TEST_F(LogCapture, ColoursFollowWhetherStandardErrorIsATerminal) {
    for (bool terminal : {false, true}) {
        SCOPED_TRACE(terminal);
        int reader = -1, writer = -1;
        if (terminal) {
            reader = posix_openpt(O_RDWR | O_NOCTTY);
            if (reader < 0)
                GTEST_SKIP() << "no pseudo-terminal on this machine";
            ASSERT_EQ(grantpt(reader), 0);
            ASSERT_EQ(unlockpt(reader), 0);
            writer = open(ptsname(reader), O_RDWR | O_NOCTTY);
        } else {
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            reader = fds[0];
            writer = fds[1];
        }
        ASSERT_GE(writer, 0);
        fflush(stderr);
        int saved = dup(2);
        dup2(writer, 2);
        log_set_console(nullptr, false);
        log_message(LOG_LEVEL_WARN, "main", 4, "to stderr");
        fflush(stderr);
        dup2(saved, 2);
        close(saved);
        std::string got;
        char buf[256];
        pollfd p{reader, POLLIN, 0};
        while (poll(&p, 1, 200) > 0) {
            ssize_t n = read(reader, buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
            if (got.find('\n') != std::string::npos)
                break;
        }
        close(writer);
        close(reader);
        EXPECT_NE(got.find("main:4: "), std::string::npos) << got;
        EXPECT_EQ(got.find('\x1b') != std::string::npos, terminal) << got;
    }
}

TEST_F(LogCapture, ReopeningTheDayFileAppends) {
    log_message(LOG_LEVEL_INFO, "main", 1, "first");
    log_close_file();
    ASSERT_TRUE(log_open_file(path));
    log_message(LOG_LEVEL_INFO, "main", 2, "second");
    std::string file = file_text();
    size_t first = file.find("main:1: first\n");
    size_t second = file.find("main:2: second\n");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
}

TEST_F(LogCapture, PercentSignsInArgumentsAreNotFormatted) {
    log_message(LOG_LEVEL_INFO, "main", 5, "%s", "100%s %n");
    EXPECT_NE(read_all(console).find("main:5: 100%s %n\n"), std::string::npos);
}

TEST(LogFatal, LogsThenExitsWithStatusOne) {
    struct Case {
        const char* name;
        void (*fail)();
        const char* pattern;
    };
    const Case cases[] = {
        {"allocation", [] { LOG_FATAL_ALLOC("list_add"); },
         "FATAL test_log:[0-9]+: Critical error: memory allocation failed \\(list_add:[0-9]+\\)"},
        {"formatted", [] { LOG_FATAL("ERROR: failed to open '%s', exiting", "x.png"); },
         "FATAL test_log:[0-9]+: ERROR: failed to open 'x.png', exiting"},
    };
    log_set_console(stderr, false);  // plain text even when run from a terminal
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(c.fail(), ::testing::ExitedWithCode(1), c.pattern);
    }
    log_set_console(nullptr, false);
}

}  // namespace
