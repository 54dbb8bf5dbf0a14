// Leveled log writer: every message goes to standard error (coloured when it is
// a terminal) and to the day's log file. Safe to call from any thread; one mutex
// serialises whole messages. The minimum level is set once at start-up, before
// any worker thread exists.
//
// Every line reaches the operating system before log_message returns (one write
// per line), so a crash or a kill loses nothing that was logged; a FATAL line is
// also synced to the disk before the exit.
//
// Control bytes in a message are written escaped, visibly: "\n", "\r", "\t",
// "\x1b", also C1 controls and bytes that are no well-formed UTF-8 ("\xc2\x9b").
// Texts from outside (chat, names, reasons, other machines' answers) reach
// messages as arguments; so a line ends only where the log ends it, and no
// text can forge a line of ours or drive the terminal.
//
// Flood control, so that a hostile peer cannot fill the disk or hold up the
// frame loop with log output:
//  - repeats of one line from one call site (module, line and the same text):
//    the first `repeat_burst` of an interval are written, the rest are counted
//    and summed up once per interval as "… repeated N times";
//  - lines written while a log_outside_scope is open (packets, datagrams) share
//    a budget of `outside_per_second` lines; the rest are dropped and counted;
//  - the day's file stops growing at `file_max` bytes, with one last line that
//    says so; the console keeps everything the two rules above let through.
// FATAL lines are never held back.
//
// Unrecoverable errors follow one convention: a FATAL line, then exit status 1
// (log_fatal / LOG_FATAL_ALLOC below).
//
// Tunables: log_limits (LOG_* defaults below); tests shrink them and install
// their own clock.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

// Formats are checked as the ISO printf the program is built with; mingw's
// plain "printf" archetype would check them as the system's own printf.
#ifdef __MINGW_PRINTF_FORMAT
#define LOG_PRINTF_FORMAT(string, first) __attribute__((format(__MINGW_PRINTF_FORMAT, string, first)))
#else
#define LOG_PRINTF_FORMAT(string, first) __attribute__((format(printf, string, first)))
#endif

enum LogLevel : int {
    LOG_LEVEL_TRACE = 0,
    LOG_LEVEL_DEBUG = 1,
    LOG_LEVEL_INFO = 2,
    LOG_LEVEL_WARN = 3,
    LOG_LEVEL_ERROR = 4,
    LOG_LEVEL_FATAL = 5,
};

inline constexpr int LOG_REPEAT_BURST = 10;                 // repeats of a line per interval before collapsing
inline constexpr double LOG_REPEAT_SECONDS = 1.0;           // the collapsing interval
inline constexpr int LOG_OUTSIDE_PER_SECOND = 100;          // lines outside input may cause each second
inline constexpr size_t LOG_FILE_MAX = size_t{32} << 20;    // the day's file stops here
inline constexpr int LOG_SITES = 1024;                      // repeated lines tracked for collapsing

struct log_limits {
    int repeat_burst = LOG_REPEAT_BURST;
    double repeat_seconds = LOG_REPEAT_SECONDS;
    int outside_per_second = LOG_OUTSIDE_PER_SECOND;
    size_t file_max = LOG_FILE_MAX;
};

// module: the caller's source module without directory or extension ("main").
void log_message(int level, const char* module, int line, const char* format, ...)
    LOG_PRINTF_FORMAT(4, 5);
void log_set_level(int level);          // messages below it are dropped
int log_get_level();
bool log_open_file(const char* path);   // opens for appending; replaces any open file
void log_close_file();                  // pending repeat counts are written first
void log_set_console(FILE* stream, bool colours);  // nullptr: back to stderr, colours when it is a tty

// Limits and clock (seconds, monotonic; nullptr: the steady clock). Setting
// either forgets every count kept so far.
void log_set_limits(const log_limits& limits);
void log_set_clock(double (*clock)());
// Writes the repeat and drop counts whose interval has ended (the frame loop
// calls it so that a flood that stops is still summed up promptly).
void log_tick();
// `text` with its control bytes (and bytes that are no well-formed UTF-8)
// escaped as a message's are: `text` itself when nothing needed it, else
// `escaped`. For other line-based files that hold texts from outside.
std::string_view log_escape_controls(std::string_view text, std::string& escaped);

// While one is open on a thread, that thread's lines count against the budget
// for outside input. Open one around the handling of anything a peer sent.
struct log_outside_scope {
    log_outside_scope();
    ~log_outside_scope();
    log_outside_scope(const log_outside_scope&) = delete;
    log_outside_scope& operator=(const log_outside_scope&) = delete;
};

// Logs FATAL with the formatted text and ends the program with status 1.
[[noreturn]] void log_fatal(const char* module, int line, const char* format, ...)
    LOG_PRINTF_FORMAT(3, 4);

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
