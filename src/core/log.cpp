#include "core/log.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fs.h"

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
constexpr size_t TEXT_BUFFER = 1024;       // formatted text on the stack; longer texts use the heap
constexpr size_t FILE_LAST_LINE_ROOM = 256;  // kept free under the cap for the line that closes the file
constexpr const char* MODULE = "log";
constexpr int PROBES = 8;  // slots a line may take, from its hash on

// One repeated line of the collapsing rule: a call site and the text it wrote.
struct repeat {
    const char* module = nullptr;  // nullptr: slot free
    int line = 0;
    uint64_t text = 0;    // hash of the formatted text
    int level = 0;
    double last = 0;      // when it was last logged (the least recent one makes room)
    double window_start = -1e300;
    int written = 0;      // lines written in the current interval
    int suppressed = 0;   // lines held back and not yet summed up
    bool flooded = false; // the current interval passed its burst
    bool collapsing = false;  // the flood goes on: the interval writes nothing
    bool dirty = false;   // listed in g_dirty
};

std::mutex g_lock;
// Read without the lock on every call; atomic so that a late change is still
// well defined for the threads that read it.
std::atomic<int> g_min_level{LOG_LEVEL_INFO};
FILE* g_file = nullptr;
size_t g_file_size = 0;
bool g_file_full = false;
FILE* g_console = nullptr;
int g_console_colours = -1;  // -1: decide on first use (isatty)
log_limits g_limits;
double (*g_clock)() = nullptr;

std::array<repeat, LOG_SITES> g_repeats;
std::array<int, LOG_SITES> g_dirty;  // repeats with a count to write
int g_dirty_count = 0;
double g_budget_start = -1e300;
int g_budget_used = 0;
int g_budget_dropped = 0;
// Something waits to be summed up: log_tick takes the lock only then.
std::atomic<bool> g_pending{false};

thread_local int t_outside_depth = 0;


double clock_now() { return g_clock ? g_clock() : clock_seconds(); }

FILE* console() { return g_console ? g_console : stderr; }

bool console_colours() {
    if (g_console_colours < 0)
        g_console_colours = console_colours(console()) ? 1 : 0;
    return g_console_colours == 1;
}

int module_length(const char* module) {
    int n = 0;
    while (module[n] && module[n] != '.')
        n++;
    return n;
}

// The file's last line, written in place of the first line that would pass the cap.
void close_full_file(const struct tm& local) {
    char date[32];
    strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
    fprintf(g_file, "%s %-5s %s:%d: Log file reached %zu bytes; later lines go to the console only\n", date,
            LEVELS[LOG_LEVEL_WARN].name, MODULE, __LINE__, g_limits.file_max);
    fflush(g_file);
    g_file_full = true;
}

// Writes one finished line to the console and the file. Lock held.
void emit(int level, const char* module, int line, const char* text, size_t length, const struct tm& local) {
    const LevelInfo& info = LEVELS[level];
    int name_len = module_length(module);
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
    fwrite(text, 1, length, out);
    fputc('\n', out);

    if (!g_file || g_file_full)
        return;
    char head[96];
    char date[32];
    strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &local);
    int head_len = snprintf(head, sizeof head, "%s %-5s %.*s:%d: ", date, info.name, name_len, module, line);
    size_t n = static_cast<size_t>(head_len > 0 ? head_len : 0) + length + 1;
    if (g_file_size + n + FILE_LAST_LINE_ROOM > g_limits.file_max) {
        close_full_file(local);
        return;
    }
    // One write per line: the line is with the operating system when the call
    // returns, so a crash or a kill cannot take it along.
    fwrite(head, 1, n - length - 1, g_file);
    fwrite(text, 1, length, g_file);
    fputc('\n', g_file);
    fflush(g_file);
    g_file_size += n;
}

void emit_formatted(int level, const char* module, int line, const struct tm& local, const char* format, ...)
    LOG_PRINTF_FORMAT(5, 6);
void emit_formatted(int level, const char* module, int line, const struct tm& local, const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    size_t length = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof text - 1);
    emit(level, module, line, text, length, local);
}

void mark_dirty(repeat& r) {
    if (r.dirty)
        return;
    r.dirty = true;
    g_dirty[static_cast<size_t>(g_dirty_count++)] = static_cast<int>(&r - g_repeats.data());
    g_pending.store(true, std::memory_order_relaxed);
}

void write_repeats(repeat& r, const struct tm& local) {
    emit_formatted(r.level, r.module, r.line, local, "\xE2\x80\xA6 repeated %d times", r.suppressed);
    r.suppressed = 0;
}

void write_drops(const struct tm& local) {
    emit_formatted(LOG_LEVEL_WARN, MODULE, __LINE__, local, "%d lines caused by outside input dropped (at most %d a second)",
                   g_budget_dropped, g_limits.outside_per_second);
    g_budget_dropped = 0;
}

// Writes every count whose interval has ended (all of them with `all`). Lock held.
void sweep(double now, bool all, const struct tm& local) {
    int kept = 0;
    for (int i = 0; i < g_dirty_count; i++) {
        repeat& r = g_repeats[static_cast<size_t>(g_dirty[static_cast<size_t>(i)])];
        if (r.suppressed > 0 && (all || now - r.window_start >= g_limits.repeat_seconds))
            write_repeats(r, local);
        if (r.suppressed > 0)
            g_dirty[static_cast<size_t>(kept++)] = g_dirty[static_cast<size_t>(i)];
        else
            r.dirty = false;
    }
    g_dirty_count = kept;
    if (g_budget_dropped > 0 && (all || now - g_budget_start >= 1.0))
        write_drops(local);
    g_pending.store(g_dirty_count > 0 || g_budget_dropped > 0, std::memory_order_relaxed);
}

uint64_t text_hash(const char* text, size_t length) {
    uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a
    for (size_t i = 0; i < length; i++)
        h = (h ^ static_cast<uint8_t>(text[i])) * 0x100000001B3ull;
    return h;
}

// The slot of one (call site, text): looked for among PROBES slots from its
// hash (of the module's name, not its address, so the same lines always meet
// the same slots); a new one takes a free slot there, else the one least
// recently seen, whose count is written first. The table never fills, and
// nothing counted is lost.
repeat& find_repeat(const char* module, int line, uint64_t text, double now, const struct tm& local) {
    uint64_t h = text_hash(module, std::strlen(module)) ^ (static_cast<uint64_t>(line) << 40) ^ text;
    h *= 0x9E3779B97F4A7C15ull;
    const size_t first = static_cast<size_t>(h >> 40) % LOG_SITES;
    repeat* pick = nullptr;
    for (int probe = 0; probe < PROBES; probe++) {
        repeat& r = g_repeats[(first + static_cast<size_t>(probe)) % LOG_SITES];
        if (r.module && r.line == line && r.text == text && std::strcmp(r.module, module) == 0) {
            r.last = now;
            return r;
        }
        if (!pick || (pick->module && (!r.module || r.last < pick->last)))
            pick = &r;
    }
    repeat& r = *pick;
    if (r.suppressed > 0)
        write_repeats(r, local);
    const bool listed = r.dirty;
    r = repeat{};
    r.dirty = listed;  // still in g_dirty: the sweep lets it go once it has nothing to write
    r.module = module;
    r.line = line;
    r.text = text;
    r.last = now;
    return r;
}

// The collapsing rule for one line: true when it is to be written.
bool repeat_admits(repeat& r, int level, double now, const struct tm& local) {
    const double interval = g_limits.repeat_seconds;
    if (now - r.window_start >= interval) {
        if (r.suppressed > 0)
            write_repeats(r, local);
        // A line that keeps coming past its burst stays collapsed while the
        // flood goes on; a whole quiet interval gives it a fresh burst.
        r.collapsing = r.flooded && now - r.window_start < 2 * interval;
        r.window_start = now;
        r.written = 0;
        r.flooded = false;
    }
    r.level = level;
    if (!r.collapsing && r.written < g_limits.repeat_burst) {
        r.written++;
        return true;
    }
    r.suppressed++;
    r.flooded = true;
    mark_dirty(r);
    return false;
}

// The budget of lines outside input may cause: true when the line may be written.
bool budget_admits(double now, const struct tm& local) {
    if (now - g_budget_start >= 1.0) {
        if (g_budget_dropped > 0)
            write_drops(local);
        g_budget_start = now;
        g_budget_used = 0;
    }
    if (g_budget_used < g_limits.outside_per_second) {
        g_budget_used++;
        return true;
    }
    g_budget_dropped++;
    g_pending.store(true, std::memory_order_relaxed);
    return false;
}

void forget_counts() {
    g_repeats.fill(repeat{});
    g_dirty_count = 0;
    g_budget_start = -1e300;
    g_budget_used = 0;
    g_budget_dropped = 0;
    g_pending.store(false, std::memory_order_relaxed);
}

void local_now(struct tm& local) {
    clock_local(time(nullptr), local);
}

// Length of the well-formed UTF-8 sequence at text[i] for a code point that
// is no control character (U+00A0 and up), or 0.
size_t printable_sequence(const unsigned char* text, size_t i, size_t length) {
    const unsigned char lead = text[i];
    size_t n;
    uint32_t code;
    if (lead >= 0xC2 && lead <= 0xDF) {
        n = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        n = 3;
        code = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        n = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (length - i < n)
        return 0;
    for (size_t k = 1; k < n; k++) {
        if ((text[i + k] & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (text[i + k] & 0x3Fu);
    }
    // Overlong forms, surrogates, code points past U+10FFFF, and the C1
    // controls (U+0080..U+009F: some terminals obey them as escapes).
    static constexpr uint32_t SMALLEST[5] = {0, 0, 0xA0, 0x800, 0x10000};
    if (code < SMALLEST[n] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return 0;
    return n;
}

// Texts from outside (chat, names, reasons, answers of other machines) end up
// in messages: any control byte in a message is written as an escape, so that
// a line ends only where the log ends it and nothing in it drives the terminal.
// Returns `text` itself when nothing needed escaping, else `escaped`.
std::string_view escape_controls(std::string_view text, std::string& escaped) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t length = text.size();
    size_t clean = 0;
    while (clean < length && bytes[clean] >= 0x20 && bytes[clean] < 0x7F)
        clean++;
    if (clean == length)
        return text;
    escaped.assign(text.substr(0, clean));
    for (size_t i = clean; i < length;) {
        const unsigned char c = bytes[i];
        if (c >= 0x20 && c < 0x7F) {
            escaped += static_cast<char>(c);
            i++;
            continue;
        }
        if (c >= 0x80) {
            if (size_t n = printable_sequence(bytes, i, length)) {
                escaped.append(text.substr(i, n));
                i += n;
                continue;
            }
        }
        switch (c) {
        case '\n': escaped += "\\n"; break;
        case '\r': escaped += "\\r"; break;
        case '\t': escaped += "\\t"; break;
        default: {
            static constexpr char HEX[] = "0123456789abcdef";
            const char code[4] = {'\\', 'x', HEX[c >> 4], HEX[c & 15]};
            escaped.append(code, 4);
        }
        }
        i++;
    }
    return escaped;
}

void write_message(int level, const char* module, int line, const char* format, va_list args) {
    if (level < LOG_LEVEL_TRACE || level > LOG_LEVEL_FATAL)
        level = LOG_LEVEL_ERROR;
    struct tm local;
    local_now(local);

    char stack_text[TEXT_BUFFER];
    std::string heap_text;
    const char* text = stack_text;
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(stack_text, sizeof stack_text, format, copy);
    va_end(copy);
    size_t length = n < 0 ? 0 : static_cast<size_t>(n);
    if (length >= sizeof stack_text) {
        heap_text.resize(length + 1);
        vsnprintf(heap_text.data(), heap_text.size(), format, args);
        text = heap_text.data();
    }

    std::string escaped_text;
    const std::string_view shown = escape_controls(std::string_view(text, length), escaped_text);

    std::lock_guard<std::mutex> guard(g_lock);
    double now = clock_now();
    if (g_pending.load(std::memory_order_relaxed))
        sweep(now, false, local);
    if (level < LOG_LEVEL_FATAL) {
        repeat& r = find_repeat(module, line, text_hash(shown.data(), shown.size()), now, local);
        if (!repeat_admits(r, level, now, local))
            return;
        if (t_outside_depth > 0 && !budget_admits(now, local)) {
            r.written--;  // not written after all: the burst is still to come
            return;
        }
    }
    emit(level, module, line, shown.data(), shown.size(), local);
}

void close_file_locked() {
    if (!g_file)
        return;
    struct tm local;
    local_now(local);
    sweep(clock_now(), true, local);
    fclose(g_file);
    g_file = nullptr;
}

void close_at_exit() {
    std::lock_guard<std::mutex> guard(g_lock);
    close_file_locked();
}

}  // namespace

std::string_view log_escape_controls(std::string_view text, std::string& escaped) {
    return escape_controls(text, escaped);
}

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
            fs_sync(g_file);  // the line that explains the exit survives a power cut too
    }
    exit(1);
}

void log_set_level(int level) { g_min_level.store(level, std::memory_order_relaxed); }
int log_get_level() { return g_min_level.load(std::memory_order_relaxed); }

bool log_open_file(const char* path) {
    // Binary, so that lines end in LF on every system and the size counts bytes.
    FILE* f = fs_open(path, "ab");
    std::lock_guard<std::mutex> guard(g_lock);
    close_file_locked();
    g_file = f;
    g_file_size = 0;
    g_file_full = false;
    if (!f)
        return false;
    // Appending starts at the end on every system once something is written;
    // the position is asked for explicitly, as it may read 0 until then.
    if (fseek(f, 0, SEEK_END) == 0) {
        const long at = ftell(f);
        g_file_size = at > 0 ? static_cast<size_t>(at) : 0;
    }
    // An earlier run of the day filled it (and wrote the closing line).
    g_file_full = g_file_size + FILE_LAST_LINE_ROOM > g_limits.file_max;
    // Counts still held back at exit are written before the file closes.
    static std::once_flag registered;
    std::call_once(registered, [] { atexit(close_at_exit); });
    return true;
}

void log_close_file() {
    std::lock_guard<std::mutex> guard(g_lock);
    close_file_locked();
}

void log_set_console(FILE* stream, bool colours) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_console = stream;
    // Back on standard error the terminal test decides again.
    g_console_colours = stream ? (colours ? 1 : 0) : -1;
}

void log_set_limits(const log_limits& limits) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_limits = limits;
    forget_counts();
}

void log_set_clock(double (*clock)()) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_clock = clock;
    forget_counts();
}

void log_tick() {
    if (!g_pending.load(std::memory_order_relaxed))
        return;
    struct tm local;
    local_now(local);
    std::lock_guard<std::mutex> guard(g_lock);
    sweep(clock_now(), false, local);
}

log_outside_scope::log_outside_scope() { t_outside_depth++; }
log_outside_scope::~log_outside_scope() { t_outside_depth--; }
