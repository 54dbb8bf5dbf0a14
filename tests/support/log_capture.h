// The log's console lines captured for a test to read: LogCapture routes them
// into a temporary file while it lives, capture_log runs a body under one.
#pragma once

#include "core/log.h"
#include "test_files.h"
#include "test_platform.h"

#include <cstdio>
#include <string>

struct LogCapture {
    FILE* console = test_tmpfile();
    int saved_level = -1;  // restored on the way out when the capture set one

    LogCapture() { log_set_console(console, false); }
    // Also lets through the lines from `level` up for the capture's lifetime.
    explicit LogCapture(int level) : LogCapture() {
        saved_level = log_get_level();
        log_set_level(level);
    }
    ~LogCapture() {
        log_set_console(nullptr, false);
        if (saved_level >= 0)
            log_set_level(saved_level);
        std::fclose(console);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() const { return read_all(console); }  // everything logged since
};

// The console text of body(). The repeat counts start afresh, so that each
// capture sees its own lines even when an earlier one logged the same.
template <typename F>
std::string capture_log(F body) {
    log_set_limits(log_limits{});
    LogCapture log;
    body();
    return log.text();
}
