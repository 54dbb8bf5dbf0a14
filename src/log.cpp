#include "log.h"

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <unistd.h>

namespace {

struct LevelInfo {
    const char* name;
    const char* colour;  // ANSI escape for the 4-bit palette entry
};

// Palette: 10 bright green, 11 bright cyan, 6 dark yellow, 12 bright red.
constexpr LevelInfo LEVELS[] = {
    {"TRACE", "\x1b[92m"}, {"DEBUG", "\x1b[96m"}, {"INFO", "\x1b[92m"},
    {"WARN", "\x1b[33m"},  {"ERROR", "\x1b[91m"}, {"FATAL", "\x1b[91m"},
};
constexpr const char* COLOUR_WHITE = "\x1b[37m";
constexpr const char* COLOUR_GREY = "\x1b[90m";
constexpr const char* COLOUR_RESET = "\x1b[0m";

std::mutex g_lock;
// Read without the lock on every call; atomic so that a late change is still
// well defined for the threads that read it.
std::atomic<int> g_min_level{LOG_LEVEL_INFO};
FILE* g_file = nullptr;
FILE* g_console = nullptr;
int g_console_colours = -1;  // -1: decide on first use (isatty)

FILE* console() { return g_console ? g_console : stderr; }

bool console_colours() {
    if (g_console_colours < 0)
        g_console_colours = isatty(fileno(console())) ? 1 : 0;
    return g_console_colours == 1;
}

int module_length(const char* module) {
    int n = 0;
    while (module[n] && module[n] != '.')
        n++;
    return n;
}

void write_message(int level, const char* module, int line, const char* format, va_list args) {
    if (level < LOG_LEVEL_TRACE || level > LOG_LEVEL_FATAL)
        level = LOG_LEVEL_ERROR;
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    const LevelInfo& info = LEVELS[level];
    int name_len = module_length(module);

    std::lock_guard<std::mutex> guard(g_lock);
    FILE* out = console();
    bool colours = console_colours();
    char stamp[32];
    strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    // Pieces are written one by one, each in its own colour, then the colours
    // are reset before the text so it shows in the terminal's own colour.
    fprintf(out, "%s%s ", colours ? COLOUR_WHITE : "", stamp);
    fprintf(out, "%s%s%s", colours ? info.colour : "", info.name, info.name[4] ? " " : "  ");
    fprintf(out, "%s%.*s:%d: ", colours ? COLOUR_GREY : "", name_len, module, line);
    if (colours)
        fputs(COLOUR_RESET, out);
    va_list copy;
    va_copy(copy, args);
    vfprintf(out, format, copy);
    va_end(copy);
    fputc('\n', out);

    if (g_file) {
        char date[32];
        strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
        fprintf(g_file, "%s %-5s %.*s:%d: ", date, info.name, name_len, module, line);
        vfprintf(g_file, format, args);
        fputc('\n', g_file);
    }
}

}  // namespace

void log_message(int level, const char* module, int line, const char* format, ...) {
    if (level < g_min_level.load(std::memory_order_relaxed))
        return;
    va_list args;
    va_start(args, format);
    write_message(level, module, line, format, args);
    va_end(args);
}

void log_fatal(const char* module, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    write_message(LOG_LEVEL_FATAL, module, line, format, args);
    va_end(args);
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (g_file)
            fflush(g_file);
    }
    exit(1);
}

void log_set_level(int level) { g_min_level.store(level, std::memory_order_relaxed); }
int log_get_level() { return g_min_level.load(std::memory_order_relaxed); }

bool log_open_file(const char* path) {
    FILE* f = fopen(path, "a");
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_file)
        fclose(g_file);
    g_file = f;
    return f != nullptr;
}

void log_close_file() {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_file)
        fclose(g_file);
    g_file = nullptr;
}

void log_set_console(FILE* stream, bool colours) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_console = stream;
    // Back on standard error the terminal test decides again.
    g_console_colours = stream ? (colours ? 1 : 0) : -1;
}
