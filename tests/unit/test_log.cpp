#include "core/log.h"

#include <gtest/gtest.h>

#include "test_files.h"
#include "test_platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// The collapsing and budget rules read this clock; tests move it by hand.
double fake_now = 1000.0;
double fake_clock() { return fake_now; }

struct LogCapture : ::testing::Test {
    FILE* console = test_tmpfile();
    std::string dir = test_make_temp_dir("tessarock-log");
    std::string path = (std::filesystem::path(dir) / "day.log").string();
    void SetUp() override {
        ASSERT_FALSE(dir.empty());
        fake_now = 1000.0;
        log_set_clock(fake_clock);
        log_set_limits(log_limits{});
        log_set_console(console, false);
        ASSERT_TRUE(log_open_file(path.c_str()));
        log_set_level(LOG_LEVEL_INFO);
    }
    void TearDown() override {
        log_close_file();
        log_set_console(nullptr, false);
        log_set_level(LOG_LEVEL_INFO);
        log_set_limits(log_limits{});
        log_set_clock(nullptr);
        fclose(console);
        test_remove_all(dir);
    }
    std::string file_text() {
        log_close_file();
        return file_now();
    }
    // What is on disk right now, read through a descriptor of its own while the
    // writer keeps the file open.
    std::string file_now() const {
        FILE* f = fopen(path.c_str(), "rb");
        std::string s = read_all(f);
        fclose(f);
        return s;
    }
};

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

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
        // "HH:MM:SS " is 9 characters; the date and its space add 11, which gives the 20 used for
        // the file.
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
        FILE* out = test_tmpfile();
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
            if (!test_open_terminal(reader, writer))
                GTEST_SKIP() << "no pseudo-terminal on this system";
        } else {
            ASSERT_TRUE(test_open_pipe(reader, writer));
        }
        fflush(stderr);
        int saved = dup(2);
        dup2(writer, 2);
        log_set_console(nullptr, false);
        log_message(LOG_LEVEL_WARN, "main", 4, "to stderr");
        fflush(stderr);
        dup2(saved, 2);
        test_close(saved);
        std::string got = test_read_line(reader);
        test_close(writer);
        test_close(reader);
        EXPECT_NE(got.find("main:4: "), std::string::npos) << got;
        EXPECT_EQ(got.find('\x1b') != std::string::npos, terminal) << got;
    }
}

TEST_F(LogCapture, ReopeningTheDayFileAppends) {
    log_message(LOG_LEVEL_INFO, "main", 1, "first");
    log_close_file();
    ASSERT_TRUE(log_open_file(path.c_str()));
    log_message(LOG_LEVEL_INFO, "main", 2, "second");
    std::string file = file_text();
    size_t first = file.find("main:1: first\n");
    size_t second = file.find("main:2: second\n");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
}

TEST_F(LogCapture, PercentSignsInArgumentsAreNotFormatted) {
    // Formatting the finished text a second time would look for arguments that were not passed and
    // write through %n.
    log_message(LOG_LEVEL_INFO, "main", 5, "%s", "100%s %n");
    EXPECT_NE(read_all(console).find("main:5: 100%s %n\n"), std::string::npos);
}

// A text from outside that holds control bytes is written with them escaped,
// on the console and in the file: it cannot start a line that reads like one
// of ours, nor send the terminal escape sequences.
TEST_F(LogCapture, ControlBytesAreWrittenEscaped) {
    const struct {
        const char* text;
        const char* written;
    } cases[] = {
        {"hi\n2027-01-03 00:00:00 FATAL main:1: forged", "hi\\n2027-01-03 00:00:00 FATAL main:1: forged"},
        {"\x1b[2J\x1b[31mred\x1b]0;title\x07", "\\x1b[2J\\x1b[31mred\\x1b]0;title\\x07"},
        {"a\rb\tc\x7f\x01", "a\\rb\\tc\\x7f\\x01"},
        {"caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80"},  // UTF-8 stays
        {"\xC2\x9B" "2J \x9B" "2J", "\\xc2\\x9b2J \\x9b2J"},  // the C1 escape, encoded and raw
        {"cut \xE2\x80", "cut \\xe2\\x80"},
        {"\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80", "\\xc0\\xaf \\xed\\xa0\\x80 \\xf4\\x90\\x80\\x80"},  // not UTF-8
        {"back\\slash", "back\\slash"},
    };
    int line = 0;
    for (const auto& c : cases)
        log_message(LOG_LEVEL_INFO, "chat", ++line, "said: %s", c.text);
    const std::string con = read_all(console);
    const std::string file = file_text();
    line = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        const std::string expected = "chat:" + std::to_string(++line) + ": said: " + c.written + "\n";
        EXPECT_NE(con.find(expected), std::string::npos) << con;
        EXPECT_NE(file.find(expected), std::string::npos) << file;
    }
    // One line per message and no escape character anywhere.
    EXPECT_EQ(count_of(con, "\n"), std::size(cases));
    EXPECT_EQ(count_of(file, "\n"), std::size(cases));
    EXPECT_EQ(con.find('\x1b'), std::string::npos);
    EXPECT_EQ(file.find('\x1b'), std::string::npos);
}

TEST_F(LogCapture, EveryLineIsInTheFileWhenTheCallReturns) {
    // Nothing may wait in a buffer: a crash right after the call would lose it.
    log_message(LOG_LEVEL_INFO, "main", 1, "info line");
    // INFO is checked before anything more severe is logged, since a flush for a WARN or ERROR
    // line could carry a waiting INFO line along and hide the delay.
    EXPECT_NE(file_now().find("INFO  main:1: info line\n"), std::string::npos);
    log_message(LOG_LEVEL_WARN, "main", 2, "warn line");
    log_message(LOG_LEVEL_ERROR, "main", 3, "error line");
    std::string now = file_now();
    EXPECT_NE(now.find("WARN  main:2: warn line\n"), std::string::npos) << now;
    EXPECT_NE(now.find("ERROR main:3: error line\n"), std::string::npos) << now;
}

TEST_F(LogCapture, RepeatsOfALineCollapse) {
    // A flood of one line from one site: its burst, then one count per
    // interval while it goes on; other lines of the same site, and other
    // sites, are not held back by it.
    const int n = LOG_REPEAT_BURST + 15;
    // Alternating two sites shows that repeats need not be consecutive to be counted together. Of
    // the n network lines the burst is written and 15 are held.
    for (int i = 0; i < n; i++) {
        log_message(LOG_LEVEL_ERROR, "network", 7, "Invalid packet id %i, length: %i", 29, 1);
        log_message(LOG_LEVEL_INFO, "chat", 3, "%s", ("line " + std::to_string(i)).c_str());
    }
    log_message(LOG_LEVEL_ERROR, "network", 8, "Invalid packet id %i, length: %i", 29, 1);
    std::string con = read_all(console);
    EXPECT_EQ(count_of(con, "network:7: Invalid packet id 29, length: 1\n"), size_t(LOG_REPEAT_BURST));
    EXPECT_EQ(count_of(con, "chat:3: line "), size_t(n)) << "different lines of one site all stay";
    EXPECT_EQ(count_of(con, "network:8: Invalid packet id"), 1u);
    EXPECT_EQ(con.find("repeated"), std::string::npos) << "counted until the interval ends";

    // Moving the clock writes nothing by itself. The first message after it finds the interval
    // over and writes the 15 held so far, then is held itself, so this loop leaves a count of 30.
    fake_now += LOG_REPEAT_SECONDS;
    for (int i = 0; i < 30; i++)
        log_message(LOG_LEVEL_ERROR, "network", 7, "Invalid packet id %i, length: %i", 29, 1);
    con = read_all(console);
    EXPECT_NE(con.find("ERROR network:7: \xE2\x80\xA6 repeated 15 times\n"), std::string::npos) << con;
    EXPECT_EQ(count_of(con, "network:7: Invalid packet id"), size_t(LOG_REPEAT_BURST)) << "still flooding: no new burst";

    // The flood stops: the frame loop's tick writes the last count once its interval is over.
    log_tick();
    // The clock has not moved since the new interval began, so the tick leaves the 30 alone.
    EXPECT_EQ(count_of(read_all(console), "repeated 30 times"), 0u);
    fake_now += LOG_REPEAT_SECONDS;
    log_tick();
    con = read_all(console);
    EXPECT_EQ(count_of(con, "network:7: \xE2\x80\xA6 repeated 30 times"), 1u) << con;

    // A whole quiet interval later the line has its burst again.
    fake_now += 2 * LOG_REPEAT_SECONDS;
    for (int i = 0; i < 3; i++)
        log_message(LOG_LEVEL_ERROR, "network", 7, "Invalid packet id %i, length: %i", 29, 1);
    con = read_all(console);
    EXPECT_EQ(count_of(con, "network:7: Invalid packet id"), size_t(LOG_REPEAT_BURST) + 3) << con;
    EXPECT_EQ(count_of(con, "repeated"), 2u);

    // Counts still held back when the file closes go into it.
    for (int i = 0; i < LOG_REPEAT_BURST + 5; i++)
        log_message(LOG_LEVEL_WARN, "main", 9, "late");
    std::string file = file_text();
    EXPECT_NE(file.find("WARN  main:9: \xE2\x80\xA6 repeated 5 times\n"), std::string::npos) << file;
    EXPECT_EQ(count_of(file, "repeated"), 3u);
}

// However many different lines pass through the table, every count is written
// (a line that takes another's slot writes that one's count first).
TEST_F(LogCapture, EveryCountIsWrittenWhateverSharesItsSlot) {
    const int lines = 3 * LOG_SITES;
    // How much is held back depends on which lines share a slot, so the test adds written lines
    // and counts instead of predicting either. Together they must equal the number of calls.
    for (int round = 0; round < LOG_REPEAT_BURST + 2; round++)
        for (int i = 0; i < lines; i++)
            log_message(LOG_LEVEL_INFO, "server", 40, "line %d", i);
    log_close_file();
    std::string con = read_all(console);
    size_t counted = 0;
    for (size_t at = con.find("repeated "); at != std::string::npos; at = con.find("repeated ", at + 1))
        counted += static_cast<size_t>(std::atoi(con.c_str() + at + 9));
    // Count lines have an ellipsis in place of "line", so they do not match here and nothing is
    // counted twice.
    const size_t written = count_of(con, "server:40: line ");
    EXPECT_EQ(written + counted, size_t(lines) * (LOG_REPEAT_BURST + 2));
}

TEST_F(LogCapture, FatalLinesAreNeverHeldBack) {
    for (int i = 0; i < 10; i++)
        log_message(LOG_LEVEL_FATAL, "main", 10, "fatal %d", i);
    EXPECT_EQ(count_of(read_all(console), "FATAL main:10: fatal"), 10u);
}

TEST_F(LogCapture, OutsideInputHasABudgetPerSecond) {
    log_limits limits;
    limits.outside_per_second = 10;
    log_set_limits(limits);
    {
        log_outside_scope outside;
        // Every line its own site, so only the budget holds them back.
        for (int i = 0; i < 25; i++)
            log_message(LOG_LEVEL_INFO, "extensions", 100 + i, "Extension %d", i);
    }
    // Lines of the program's own doing are not counted against it.
    for (int i = 0; i < 3; i++)
        log_message(LOG_LEVEL_INFO, "main", 200 + i, "own %d", i);
    std::string con = read_all(console);
    EXPECT_EQ(count_of(con, "Extension "), 10u);
    EXPECT_EQ(count_of(con, "own "), 3u);
    EXPECT_EQ(con.find("dropped"), std::string::npos);

    fake_now += 1.0;
    log_tick();
    con = read_all(console);
    EXPECT_EQ(count_of(con, "WARN  log:"), 1u) << con;
    EXPECT_NE(con.find("15 lines caused by outside input dropped (at most 10 a second)\n"), std::string::npos) << con;
    {
        log_outside_scope outside;
        log_message(LOG_LEVEL_INFO, "extensions", 300, "next second");
    }
    EXPECT_NE(read_all(console).find("extensions:300: next second"), std::string::npos);
}

TEST_F(LogCapture, DayFileStopsAtItsCapWithOneLastLine) {
    log_close_file();
    log_limits limits;
    limits.file_max = 2048;
    log_set_limits(limits);
    ASSERT_TRUE(log_open_file(path.c_str()));
    const std::string text(60, 'x');
    for (int i = 0; i < 100; i++)
        log_message(LOG_LEVEL_INFO, "main", 1000 + i, "%s", text.c_str());
    std::string file = file_now();
    EXPECT_LE(file.size(), limits.file_max);
    EXPECT_GT(file.size(), limits.file_max / 2);
    EXPECT_EQ(count_of(file, "Log file reached 2048 bytes; later lines go to the console only\n"), 1u) << file;
    const std::string last = file.substr(file.rfind('\n', file.size() - 2) + 1);
    EXPECT_NE(last.find("WARN  log:"), std::string::npos) << last;
    EXPECT_NE(last.find("Log file reached"), std::string::npos) << last;
    EXPECT_EQ(count_of(read_all(console), text), 100u) << "the console keeps them all";

    // The next run of the day finds the file full and leaves it as it is.
    log_close_file();
    ASSERT_TRUE(log_open_file(path.c_str()));
    log_message(LOG_LEVEL_ERROR, "main", 2000, "after the cap");
    EXPECT_EQ(file_text(), file);
}

TEST(LogFatal, LogsThenExitsWithStatusOne) {
    struct Case {
        const char* name;
        void (*fail)();
        const char* pattern;
    };
    const Case cases[] = {
        {"allocation", [] { LOG_FATAL_ALLOC("list_add"); },
         "FATAL test_log:.+: Critical error: memory allocation failed \\(list_add:.+\\)"},
        {"formatted", [] { LOG_FATAL("ERROR: failed to open '%s', exiting", "x.png"); },
         "FATAL test_log:.+: ERROR: failed to open 'x.png', exiting"},
    };
    log_set_console(stderr, false);  // plain text even when run from a terminal
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(c.fail(), ::testing::ExitedWithCode(1), c.pattern);
    }
    log_set_console(nullptr, false);
}

}  // namespace
