// Leveled log writer: every message goes to standard error (coloured when it is
// a terminal) and to the day's log file. Safe to call from any thread; one mutex
// serialises whole messages. The minimum level is set once at start-up, before
// any worker thread exists.
//
// Unrecoverable errors follow one convention: a FATAL line, then exit status 1
// (log_fatal / LOG_FATAL_ALLOC below).
#pragma once

#include <cstdio>

enum LogLevel : int {
    LOG_LEVEL_TRACE = 0,
    LOG_LEVEL_DEBUG = 1,
    LOG_LEVEL_INFO = 2,
    LOG_LEVEL_WARN = 3,
    LOG_LEVEL_ERROR = 4,
    LOG_LEVEL_FATAL = 5,
};

// module: the caller's source module without directory or extension ("main").
void log_message(int level, const char* module, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void log_set_level(int level);          // messages below it are dropped
int log_get_level();
bool log_open_file(const char* path);   // opens for appending; replaces any open file
void log_close_file();
void log_set_console(FILE* stream, bool colours);  // nullptr: back to stderr, colours when it is a tty

// Logs FATAL with the formatted text and ends the program with status 1.
[[noreturn]] void log_fatal(const char* module, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// "src/chunk.cpp" -> "chunk" at compile time, so call sites stay short.
consteval const char* log_module_name(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; p++)
        if (*p == '/')
            base = p + 1;
    return base;
}
// The module name keeps its extension stripped by log_message itself (it writes up
// to the first '.').

#define LOG_TRACE(...) log_message(LOG_LEVEL_TRACE, log_module_name(__FILE__), __LINE__, __VA_ARGS__)
#define LOG_DEBUG(...) log_message(LOG_LEVEL_DEBUG, log_module_name(__FILE__), __LINE__, __VA_ARGS__)
#define LOG_INFO(...) log_message(LOG_LEVEL_INFO, log_module_name(__FILE__), __LINE__, __VA_ARGS__)
#define LOG_WARN(...) log_message(LOG_LEVEL_WARN, log_module_name(__FILE__), __LINE__, __VA_ARGS__)
#define LOG_ERROR(...) log_message(LOG_LEVEL_ERROR, log_module_name(__FILE__), __LINE__, __VA_ARGS__)
#define LOG_FATAL(...) log_fatal(log_module_name(__FILE__), __LINE__, __VA_ARGS__)
// Allocation failure in function `func`: the one fixed text, then exit 1.
#define LOG_FATAL_ALLOC(func) \
    log_fatal(log_module_name(__FILE__), __LINE__, "Critical error: memory allocation failed (%s:%d)", func, __LINE__)
