/*
 * Records the game into a demo file with two threads. The main thread turns packets into records
 * in r.pending, and demo_record_flush moves that buffer into the job queue, from which writer_loop
 * takes jobs in order and does the file work. The queue, its byte count, the spare buffers, the
 * problem text and the busy flag are shared under r.lock, while pending and active belong to the
 * main thread. Jobs carry their recording's serial, so a new recording can start while the
 * previous one is still being written. A writer failure comes back through failed_file, which the
 * next flush reads.
 */
#include "network/demo_record.h"

#include "core/file.h"
#include "core/log.h"
#include "network/map_transfer.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "protocol/demo_file.h"
#include "protocol/packets.h"
#include "sim/gamestate.h"
#include "view/render.h"
#include "world/player.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <shared_mutex>
#include <system_error>
#include <utility>

namespace {

namespace fs = std::filesystem;

// What the server passes on about a player to everyone but that player.
bool relayed_to_others(uint8_t id) {
    // The server does not send these back to the player they came from, so demo_record_sent has to
    // put the local player's own into the demo.
    return id == PACKET_ID_INPUT_DATA || id == PACKET_ID_WEAPON_INPUT || id == PACKET_ID_GRENADE ||
           id == PACKET_ID_SET_TOOL || id == PACKET_ID_SET_COLOR;
}

// Record times count from the start of the recording: start 100.0 and now 102.5 give 2.5. A clock
// reading before the start gives 0, never a negative time.
float elapsed(const demo_recorder& r, double now) {
    const double t = now - r.start;
    return t > 0.0 ? static_cast<float>(t) : 0.0f;
}

// A map chunk longer than a record can hold goes out as several: the download
// is the chunks' bytes one after the other, wherever they are cut.
void append(demo_recorder& r, float time, std::span<const uint8_t> packet) {
    if (demo_write_record(r.pending, time, packet))
        return;
    // Reading packet[0] relies on the callers, which turn away empty packets.
    if (packet.size() > DEMO_PACKET_MAX && packet[0] == PACKET_ID_MAP_CHUNK) {
        static std::vector<uint8_t> piece;  // main thread; reused
        // One byte less than the maximum, because packet_encode puts the packet id in front of
        // each piece again.
        packet_map_chunks(packet.subspan(1), DEMO_PACKET_MAX - 1, [&](const PacketMapChunk& c) {
            packet_encode(c, piece);
            demo_write_record(r.pending, time, piece);
        });
        return;
    }
    // Warned once per recording; demo_record_start clears the flag.
    if (!r.warned_long) {
        LOG_WARN("Demo: packet id %i of %zu bytes left out: a record holds at most %zu", packet[0], packet.size(),
                 DEMO_PACKET_MAX);
        r.warned_long = true;
    }
}

void push(demo_recorder& r, demo_record_job job) {
    // Stamped here, on the main thread, with the recording that is current now. By the time the
    // writer reaches the job, r.file may already belong to a later one.
    job.file = r.file;
    {
        std::lock_guard<std::mutex> hold(r.lock);
        // Only the record bytes count towards the queue limit, not a world carried by the job.
        // writer_loop takes the same amount off when the job is done.
        r.queued += job.bytes.size();
        r.jobs.push_back(std::move(job));
    }
    r.wake.notify_one();
}

std::unique_ptr<voxel_map> world_copy() {
    // The copy is made under the shared lock so that the slow encoding can run later on the writer
    // thread without holding map_lock. An empty map gives nullptr, which run_map and run_close
    // both test for.
    std::shared_lock<std::shared_mutex> read(map_lock);
    if (map_store.geometry.empty())
        return nullptr;
    return std::make_unique<voxel_map>(map_store);
}

fs::path sidecar_path(fs::path demo) {
    demo.replace_extension(".txt");
    return demo;
}

// One "key = value" line of the text file. Values come from outside (the
// server's address as typed, the names a server gives its maps): a line
// break in one must not start a line of its own, such as a forged
// world_crc32 that a replay would then be checked against.
std::string sidecar_line(const char* key, std::string_view value) {
    std::string escaped;
    std::string line = key;
    line += " = ";
    line += log_escape_controls(value, escaped);
    line += '\n';
    return line;
}

// ---- the writer thread --------------------------------------------------------------------

struct writer_state {
    FILE* file = nullptr;
    int serial = 0;            // the recording being written
    bool broken = false;       // gave up on it: its jobs are dropped
    std::string path;
    std::string sidecar;       // the text file's lines so far
};

// A failure is not the recording's: the demo itself matters more than its note.
void write_sidecar(const writer_state& w) {
    // The whole text is written anew each time, so w.sidecar has to keep every line added so far.
    // The result is ignored: a failure here does not stop the recording.
    const std::string target = fs_utf8(sidecar_path(fs_path(w.path.c_str())));
    fs_write_replace(target.c_str(), w.sidecar.data(), w.sidecar.size());
}

void give_up(demo_recorder& r, writer_state& w, const char* why) {
    // Also called with no file open, when creating it failed or run_close has already closed it.
    if (w.file)
        std::fclose(w.file);
    w.file = nullptr;
    w.broken = true;
    // The text and the serial are set under one lock, so a flush that sees this serial also sees
    // its reason. Storing the serial rather than a flag keeps a late failure of an old recording
    // from stopping a newer one.
    std::lock_guard<std::mutex> hold(r.lock);
    r.problem = why;
    r.failed_file.store(w.serial);
}

void write_bytes(demo_recorder& r, writer_state& w, std::span<const uint8_t> bytes) {
    if (!w.file || bytes.empty())
        return;
    // Flushed at once: a client killed now leaves every record written so far.
    if (std::fwrite(bytes.data(), 1, bytes.size(), w.file) != bytes.size() || std::fflush(w.file) != 0)
        give_up(r, w, "the demo file cannot be written (is the disk full?)");
}

void run_open(demo_recorder& r, writer_state& w, demo_record_job& job) {
    // A file still open here belongs to a recording whose close job never ran. The reset below
    // also clears broken, so a failure does not carry over to the next recording.
    if (w.file)
        std::fclose(w.file);
    w = writer_state{};
    w.serial = job.file;
    w.path = job.text;
    w.sidecar = job.sidecar;
    // The parent is empty for a bare file name; demo_record_rotate then looks in the current
    // directory.
    const std::string folder = fs_utf8(fs_path(w.path.c_str()).parent_path());
    if (!folder.empty())
        fs_make_dir(folder.c_str());
    // Room for the new demo first, so that the folder never holds more than asked.
    demo_record_rotate(folder, job.keep_files, job.keep_mb, 1, "");
    w.file = fs_open(w.path.c_str(), "wb");
    if (!w.file) {
        give_up(r, w, "the demo file cannot be created");
        return;
    }
    write_bytes(r, w, job.bytes);
    // Written right at the start, so the text file exists even if the recording never reaches its
    // close job.
    write_sidecar(w);
}

void run_map(demo_recorder& r, writer_state& w, demo_record_job& job) {
    std::vector<uint8_t> vxl;
    // A recording started in mid-game brings a copy of the world; after a cached map the job names
    // the cache file instead.
    if (job.world)
        map_encode(job.world.get(), &vxl);
    else
        file_read(job.text.c_str(), MAP_VXL_MAX, vxl);  // emptied when it cannot be read
    // The map's records are collected in memory first, so a map that fails to compress puts
    // nothing into the file.
    std::vector<uint8_t> records;
    if (vxl.empty() || demo_record_map_records(records, vxl, job.time, job.map_start, job.long_form,
                                               job.sidecar.c_str()) == 0) {
        // Without its map a demo shows nothing of the world: say so now.
        give_up(r, w, "the map could not be written into the demo");
        return;
    }
    // The state records follow the map, in the order a joining client receives them: the map
    // first, then the teams and players.
    records.insert(records.end(), job.bytes.begin(), job.bytes.end());
    write_bytes(r, w, records);
}

void run_close(demo_recorder& r, writer_state& w, demo_record_job& job) {
    if (!w.file)
        return;
    // fclose can still report a write error, so its result decides whether the demo counts as
    // complete. The handle is gone either way, hence the nullptr before give_up could close it
    // again.
    const bool closed = std::fclose(w.file) == 0;
    w.file = nullptr;
    if (!closed) {
        give_up(r, w, "the demo file cannot be written (is the disk full?)");
        return;
    }
    const fs::path demo = fs_path(w.path.c_str());
    if (!job.has_game) {
        // Refused before the game began (a full server, a wrong version):
        // nothing to watch, nothing kept.
        std::error_code ignored;
        fs::remove(demo, ignored);
        fs::remove(sidecar_path(demo), ignored);
        return;
    }
    char value[32];
    if (job.time > 0.0f) {  // unknown when the recording was cut short
        std::snprintf(value, sizeof value, "%.3f", static_cast<double>(job.time));
        w.sidecar += sidecar_line("length", value);
    }
    // The checksum of the world at the end of the recording, which a replay can be compared with.
    // Padded to eight digits: 0xAB12 is written as 0000AB12.
    if (job.world) {
        std::vector<uint8_t> vxl;
        map_encode(job.world.get(), &vxl);
        std::snprintf(value, sizeof value, "%08X", map_crc32(vxl));
        w.sidecar += sidecar_line("world_crc32", value);
    }
    write_sidecar(w);
    // The file exists by now, so no room is reserved, and its own path is passed to protect it: a
    // demo larger than keep_mb on its own still survives its own rotation.
    demo_record_rotate(fs_utf8(demo.parent_path()), job.keep_files, job.keep_mb, 0, w.path);
}

void run_job(demo_recorder& r, writer_state& w, demo_record_job& job) {
    // Handled before the serial check, since this job is what sets the serial that the others are
    // compared with.
    if (job.what == demo_record_job::kind::OPEN) {
        run_open(r, w, job);
        return;
    }
    // After a failure the remaining jobs of that recording, its close included, fall through here
    // until the next open.
    if (job.file != w.serial || w.broken)
        return;
    switch (job.what) {
    case demo_record_job::kind::RECORDS: write_bytes(r, w, job.bytes); break;
    case demo_record_job::kind::MAP: run_map(r, w, job); break;
    case demo_record_job::kind::NOTE:
        w.sidecar += sidecar_line("map", job.text);
        write_sidecar(w);
        break;
    case demo_record_job::kind::CLOSE: run_close(r, w, job); break;
    case demo_record_job::kind::OPEN: break;
    }
}

void writer_loop(demo_recorder* r) {
    writer_state w;
    for (;;) {
        demo_record_job job;
        {
            std::unique_lock<std::mutex> hold(r->lock);
            // The predicate is tested under the lock, so a job pushed or a quit set before the
            // wait begins is not missed. Jobs come before quit: the loop ends only once the queue
            // is empty.
            r->wake.wait(hold, [r] { return r->quit || !r->jobs.empty(); });
            if (r->jobs.empty())
                break;  // quit, and every job done
            job = std::move(r->jobs.front());
            r->jobs.pop_front();
            // Set in the same locked section as the pop. Otherwise demo_record_wait could see an
            // empty queue while this job was still being written.
            r->busy = true;
        }
        // Taken before the job runs, so that exactly what was added to queued comes off again.
        const size_t size = job.bytes.size();
        run_job(*r, w, job);
        {
            std::lock_guard<std::mutex> hold(r->lock);
            r->queued -= size;
            if (job.what == demo_record_job::kind::RECORDS) {
                // clear() keeps the capacity, so demo_record_flush can reuse the buffer as the
                // next pending one without allocating.
                job.bytes.clear();
                r->spare.push_back(std::move(job.bytes));
            }
            r->busy = false;
        }
        r->idle.notify_all();
    }
    if (w.file)
        std::fclose(w.file);
}

// ---- names --------------------------------------------------------------------------------------

bool digits(const std::string& s, size_t from, size_t n) {
    // The length test comes first and makes the indexing below valid. Only the characters are
    // checked, not the range, so a month of 99 passes.
    if (from + n > s.size())
        return false;
    for (size_t i = from; i < from + n; i++)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

}  // namespace

size_t demo_record_name(time_t wall, const char* folder, char* out, size_t size) {
    struct tm local;
    clock_local(wall, local);
    char stamp[32];
    if (std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local) == 0)
        return 0;
    // Two recordings in one second (a quick reconnect) must not share a file.
    for (int n = 1; n < 1000; n++) {
        // The first try has no suffix, later ones get _2 up to _999. Returns the length written,
        // or 0 when the name does not fit or all of them are taken.
        int written = n == 1 ? std::snprintf(out, size, "%s/%s.demo", folder, stamp)
                             : std::snprintf(out, size, "%s/%s_%d.demo", folder, stamp, n);
        if (written < 0 || static_cast<size_t>(written) >= size)
            return 0;
        if (!file_exists(out))
            return static_cast<size_t>(written);
    }
    return 0;
}

bool demo_record_is_own_name(const std::string& name) {
    // YYYY-MM-DD_HH-MM-SS.demo, or with _N before the extension.
    if (name.size() < 24 || !digits(name, 0, 4) || name[4] != '-' || !digits(name, 5, 2) || name[7] != '-' ||
        !digits(name, 8, 2) || name[10] != '_' || !digits(name, 11, 2) || name[13] != '-' || !digits(name, 14, 2) ||
        name[16] != '-' || !digits(name, 17, 2))
        return false;
    size_t at = 19;
    if (name[at] == '_') {
        const size_t start = ++at;
        while (at < name.size() && name[at] >= '0' && name[at] <= '9')
            at++;
        if (at == start)
            return false;
    }
    // Compares everything that is left, so "_2.demo" passes while "_2.demo.bak" does not.
    return name.compare(at, std::string::npos, ".demo") == 0;
}

int demo_record_rotate(const std::string& folder, int keep_files, int keep_mb, int room, const std::string& keep) {
    struct own {
        std::string name;
        uint64_t bytes;
    };
    std::vector<own> found;
    std::error_code error;
    const fs::path dir = fs_path(folder.empty() ? "." : folder.c_str());
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        // Any other file may lie there too, with a name in any script.
        const std::string name = fs_utf8(it->path().filename());
        std::error_code ignored;
        // Only files named the way demo_record_name does it are counted or deleted, so a demo the
        // player has renamed is kept out of the limits.
        if (!demo_record_is_own_name(name) || !it->is_regular_file(ignored))
            continue;
        // The text file's size counts with its demo, as the two are deleted together. Without one
        // the call sets the error and nothing is added.
        uint64_t bytes = it->file_size(ignored);
        const uint64_t note = fs::file_size(sidecar_path(it->path()), ignored);
        if (!ignored)
            bytes += note;
        found.push_back(own{name, bytes});
    }
    // The names are times: the first in order is the oldest.
    std::sort(found.begin(), found.end(), [](const own& a, const own& b) { return a.name < b.name; });
    uint64_t total = 0;
    for (const own& o : found)
        total += o.bytes;
    // A limit of 0 or less means no limit. A keep_mb of 500 becomes 524288000 bytes.
    const uint64_t byte_cap = keep_mb > 0 ? static_cast<uint64_t>(keep_mb) << 20 : UINT64_MAX;
    // With keep_files 10 and room 1 the cap is 9, so the demo about to be created makes 10. The
    // max keeps a room larger than keep_files from wrapping to a huge size_t.
    const size_t file_cap =
        keep_files > 0 ? static_cast<size_t>(std::max(keep_files - room, 0)) : SIZE_MAX;
    const fs::path keep_path = keep.empty() ? fs::path() : fs_path(keep.c_str()).filename();
    size_t count = found.size();
    int removed = 0;
    for (const own& o : found) {
        // Both limits have to hold before the loop stops, and it goes from the oldest on, so the
        // newest demos are the ones left.
        if (count <= file_cap && total <= byte_cap)
            break;
        // The kept demo is skipped but still counts in both totals, so older or newer ones may go
        // in its place.
        if (!keep_path.empty() && fs_path(o.name.c_str()) == keep_path)
            continue;
        std::error_code ignored;
        fs::remove(dir / fs_path(o.name.c_str()), ignored);
        fs::remove(sidecar_path(dir / fs_path(o.name.c_str())), ignored);
        total -= o.bytes;
        count--;
        removed++;
    }
    return removed;
}

void demo_record_state_packets(const player_table& players, const gamestate_match& match,
                               std::vector<std::vector<uint8_t>>& out) {
    // One state packet comes first, then one packet for each connected player: what a viewer needs
    // when the recording begins in mid-game.
    out.clear();
    PacketStateData s;
    s.player_id = players.local_id;
    const glm::vec4 fog = render_fog();
    // Held to 0..1 and then rounded: 0.5 gives 127.5 and so 128, and a fog value above 1 gives 255
    // instead of wrapping.
    auto byte = [](float v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    // PacketColor takes blue, green, red, so the channels are turned round here and again for each
    // player's colour.
    s.fog = PacketColor{byte(fog.b), byte(fog.g), byte(fog.r)};
    for (int t = 0; t < 2; t++) {
        const gamestate_team& team = match.teams[t];
        s.team_color[t] = PacketColor{team.blue, team.green, team.red};
        std::snprintf(s.team_name[t], sizeof s.team_name[t], "%s", team.name);
    }
    s.mode = match.state.mode;
    s.ctf = match.state.ctf;
    s.tc = match.state.tc;
    out.emplace_back();
    packet_encode(s, out.back());
    for (int id = 0; id < PLAYERS_MAX; id++) {
        const Player& p = players.players[id];
        if (!p.connected)
            continue;
        PacketExistingPlayer e;
        e.player_id = static_cast<uint8_t>(id);
        e.team = p.team;
        e.weapon = p.weapon;
        e.tool = p.held_tool;
        // The packet's field is unsigned; a negative score would otherwise arrive as a number in
        // the billions.
        e.kills = static_cast<uint32_t>(std::max(p.score, 0));
        e.color = PacketColor{p.color[2], p.color[1], p.color[0]};
        // The precision stops the copy at PLAYER_NAME_MAX characters, so a name filling its whole
        // array without a terminating zero is not read past its end.
        std::snprintf(e.name, sizeof e.name, "%.*s", static_cast<int>(strnlen(p.name, PLAYER_NAME_MAX)), p.name);
        out.emplace_back();
        packet_encode(e, out.back());
    }
}

size_t demo_record_map_records(std::vector<uint8_t>& out, std::span<const uint8_t> vxl, float time, bool map_start,
                               bool long_form, const char* name) {
    map_download download;
    // Returning 0 means nothing was appended to out. On success the result is the size of the
    // compressed stream, not the number of bytes added.
    if (vxl.empty() || !map_compress(vxl, DEMO_RECORD_MAP_LEVEL, download))
        return 0;
    std::vector<uint8_t> packet;
    if (map_start) {
        PacketMapStart start;
        // The size announced is that of the compressed stream, which is what the chunks below add
        // up to.
        start.size = static_cast<uint32_t>(download.stream.size());
        start.has_crc = long_form;
        start.crc = download.crc;
        std::snprintf(start.name, sizeof start.name, "%s", name ? name : "");
        packet_encode(start, packet);
        demo_write_record(out, time, packet);
    }
    packet_map_chunks(download.stream, DEMO_RECORD_MAP_CHUNK, [&](const PacketMapChunk& c) {
        packet_encode(c, packet);
        demo_write_record(out, time, packet);
    });
    return download.stream.size();
}

// ---- main thread ---------------------------------------------------------------------------------

bool demo_record_start(demo_recorder& r, const demo_record_start_info& info, double now, time_t wall) {
    if (r.active)
        return false;
    char path[DEMO_RECORD_NAME_SIZE];
    // The name is settled before anything in r changes, so a failure here leaves the recorder as
    // it was.
    if (demo_record_name(wall, r.options.folder.c_str(), path, sizeof path) == 0)
        return false;
    // The thread is started by the first recording and reused by later ones. Clearing quit lets a
    // recording start again after demo_record_shutdown.
    if (!r.writer.joinable()) {
        r.quit = false;
        r.writer = std::thread(writer_loop, &r);
    }
    // The new serial comes before the first push, which stamps it on the job. Jobs of the previous
    // recording may still be queued; they keep the old one.
    r.file++;
    r.active = true;
    r.start = now;
    r.path = path;
    r.pending.clear();
    r.has_game = false;
    r.cache_fill = false;
    r.warned_long = false;

    demo_record_job open;
    open.what = demo_record_job::kind::OPEN;
    // The file header travels as the bytes of the open job, so it is in the file before any
    // record.
    demo_write_header(open.bytes, info.protocol);
    open.text = r.path;
    struct tm local;
    clock_local(wall, local);
    char started[32] = "";
    std::strftime(started, sizeof started, "%Y-%m-%d %H:%M:%S", &local);
    open.sidecar = sidecar_line("server", info.server ? info.server : "") +
                   sidecar_line("protocol", std::to_string(info.protocol)) + sidecar_line("started", started);
    open.keep_files = r.options.keep_files;
    open.keep_mb = r.options.keep_mb;
    push(r, std::move(open));

    // A start in mid-game has missed the map and state packets, so both are made up from the
    // current game. They go out as jobs now, ahead of the records that follow.
    if (info.opening && info.match) {
        demo_record_job map;
        map.what = demo_record_job::kind::MAP;
        map.world = world_copy();
        map.map_start = true;
        map.long_form = r.long_form_map;
        map.sidecar = map_transfer.name;
        std::vector<std::vector<uint8_t>> state;
        demo_record_state_packets(*info.opening, *info.match, state);
        for (const std::vector<uint8_t>& p : state)
            demo_write_record(map.bytes, 0.0f, p);
        push(r, std::move(map));
        demo_record_job note;
        note.what = demo_record_job::kind::NOTE;
        note.text = map_transfer.name;
        push(r, std::move(note));
        r.has_game = true;
    }
    return true;
}

void demo_record_packet(demo_recorder& r, const uint8_t* bytes, size_t length, double now) {
    if (!bytes || length == 0)
        return;
    const uint8_t id = bytes[0];
    if (id == PACKET_ID_MAP_START) {
        PacketMapStart start;
        const bool known = packet_decode(std::span<const uint8_t>(bytes + 1, length - 1), start);
        // Known whether or not a recording runs: one started later writes its
        // map start in the form this server uses.
        r.long_form_map = known && start.has_crc;
        // A new map start ends the skipping of chunks, or the next map's download would be missing
        // from the demo.
        r.cache_fill = false;
        if (r.active && r.long_form_map) {
            demo_record_job note;
            note.what = demo_record_job::kind::NOTE;
            note.text = start.name;
            push(r, std::move(note));
        }
    }
    if (!r.active)
        return;
    if (id == PACKET_ID_MAP_CHUNK && r.cache_fill)
        return;  // the cached map is in the file already
    // The state packet marks the game as begun: without it run_close deletes the recording.
    if (id == PACKET_ID_STATE_DATA) {
        r.has_game = true;
        r.cache_fill = false;
    }
    // Goes into pending only; nothing reaches the writer until the next flush.
    append(r, elapsed(r, now), std::span<const uint8_t>(bytes, length));
}

void demo_record_sent(demo_recorder& r, const uint8_t* bytes, size_t length, double now) {
    if (!r.active || !bytes || length == 0)
        return;
    const uint8_t id = bytes[0];
    if (relayed_to_others(id)) {
        append(r, elapsed(r, now), std::span<const uint8_t>(bytes, length));
        return;
    }
    if (id == PACKET_ID_MAP_CACHED && length >= 2 && bytes[1] == 1) {
        // The server sends no map to a client that has it: the file gets the
        // cached one, after the map start already in it.
        // A failed flush has stopped the recording: no map for a closed file.
        if (!demo_record_flush(r))
            return;
        demo_record_job map;
        map.what = demo_record_job::kind::MAP;
        char cache[MAP_TRANSFER_CACHE_NAME_SIZE];
        map_transfer_cache_name(map_transfer.crc, cache);
        map.text = cache;
        map.time = elapsed(r, now);
        push(r, std::move(map));
        // From here chunks from the server are left out until the state data or another map start
        // arrives.
        r.cache_fill = true;
    }
}

bool demo_record_flush(demo_recorder& r, std::string* problem) {
    if (!r.active)
        return true;
    std::unique_lock<std::mutex> hold(r.lock);
    const char* why = nullptr;
    // Compared by serial under the lock, so only a failure of the current recording counts. The
    // pointer into r.problem is good only while the lock is held, which is why the text is copied
    // and logged before the unlock.
    if (r.failed_file.load() == r.file)
        why = r.problem.c_str();
    else if (r.queued + r.pending.size() > DEMO_RECORD_QUEUE_MAX)
        why = "the disk does not keep up with the game";
    if (why) {
        if (problem)
            *problem = why;
        LOG_WARN("Demo %s stopped: %s", r.path.c_str(), why);
        // push takes the same mutex, so it has to be free by then.
        hold.unlock();
        // Closed as written: what is in the file plays.
        r.pending.clear();
        r.active = false;
        // When the disk is too slow the writer still has the file open, and this job closes it.
        // When the writer itself gave up, run_job drops the job.
        demo_record_job close;
        close.what = demo_record_job::kind::CLOSE;
        close.has_game = r.has_game;
        push(r, std::move(close));
        return false;
    }
    if (r.pending.empty())
        return true;
    demo_record_job job;
    job.what = demo_record_job::kind::RECORDS;
    job.file = r.file;
    job.bytes = std::move(r.pending);
    // A moved-from vector has no guaranteed content, so it is cleared before use. A spare buffer
    // then brings back capacity from an earlier job.
    r.pending.clear();
    if (!r.spare.empty()) {
        r.pending = std::move(r.spare.back());
        r.spare.pop_back();
    }
    // Queued by hand instead of through push, which would lock the mutex already held here.
    r.queued += job.bytes.size();
    r.jobs.push_back(std::move(job));
    hold.unlock();
    r.wake.notify_one();
    return true;
}

void demo_record_stop(demo_recorder& r, double now) {
    if (!r.active)
        return;
    // Sends the last pending records ahead of the close job; queued after it they would find no
    // open file.
    demo_record_flush(r);
    if (!r.active)
        return;  // the flush found the writer had given up
    r.active = false;
    demo_record_job close;
    close.what = demo_record_job::kind::CLOSE;
    close.has_game = r.has_game;
    close.time = elapsed(r, now);
    close.keep_files = r.options.keep_files;
    close.keep_mb = r.options.keep_mb;
    // Copied now, on the main thread, so the checksum describes the world at the moment recording
    // stopped, not when the writer gets to it.
    if (r.has_game)
        close.world = world_copy();
    LOG_INFO("Demo %s: %.1f s recorded", r.path.c_str(), static_cast<double>(close.time));
    push(r, std::move(close));
}

void demo_record_wait(demo_recorder& r) {
    std::unique_lock<std::mutex> hold(r.lock);
    if (!r.writer.joinable())
        return;
    // Both conditions are needed: the queue is already empty while the last job is still being
    // written.
    r.idle.wait(hold, [&r] { return r.jobs.empty() && !r.busy; });
}

void demo_record_shutdown(demo_recorder& r) {
    // Stopping comes before quit, so the close job is in the queue and the writer finishes it
    // before it ends.
    demo_record_stop(r, clock_seconds());
    if (!r.writer.joinable())
        return;
    {
        // Set under the lock so the change cannot fall between the writer's test and its sleep.
        // The lock is released before join, as the writer needs it to finish.
        std::lock_guard<std::mutex> hold(r.lock);
        r.quit = true;
    }
    r.wake.notify_one();
    r.writer.join();
}
