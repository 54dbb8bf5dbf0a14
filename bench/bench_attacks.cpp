// What a hostile server costs the client. A scripted ENet server on a thread
// of this process plays one attack at a time:
//   rss:    the real client binary (a child process in a folder of its own with
//           the generated assets) is shown news (normal, and 40 pictures of
//           2048 x 2048; "news" alone) in its browser, and is sent a normal game, a map download that
//           never ends, a zlib stream of 1 GiB of zeros, or 20 000 grenades with
//           a 60 s fuse; its peak resident memory (VmHWM) is printed for each.
//   frames: the client's network module in this process runs a frame loop
//           (service, then 2 ms of drawing) while the server floods it with
//           255-entry extension lists and unknown packet ids; frames per second,
//           the longest frame and the log bytes written are printed, with the
//           same loop against a quiet server beside them.
//   storm:  the real client, in its game, is sent 20 000 reliable block actions
//           at once (`--action`: 0 builds in the air, 1 digs underground, 3
//           grenade cubes), `--runs` times; how many runs dropped the
//           connection and how long handling the storm took are printed.
// Needs sockets and a display: run under scripts/headless.sh.
//   scripts/headless.sh build/bench_attacks [rss|news|frames|storm] [--client PATH --assets DIR] [--seconds N] [--runs N] [--action N]
// --client and --assets measure another build of the client with its own
// generated assets (for before/after figures).
#include "app/main.h"
#include "client_camera.h"   // the client's state the handlers change, handed over
#include "client_match.h"
#include "client_players.h"
#include "core/log.h"
#include "world/map.h"
#include "mapgen.h"
#include "network/network.h"
#include "protocol/packets.h"
#include "platform/window.h"

#include "../tests/support/enet_loopback.h"
#include "../tests/support/loopback_http.h"
#include "../tests/support/zlib_streams.h"

#include <GLFW/glfw3.h>
#include <arpa/inet.h>
#include <enet/enet.h>
#include <libdeflate.h>
#include <lodepng.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

double now_s() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

template <typename T>
std::vector<uint8_t> encoded(const T& record) {
    std::vector<uint8_t> bytes;
    packet_encode(record, bytes);
    return bytes;
}

// Yields the attack's packets one by one; false when it has no more.
using feed = std::function<bool(std::vector<uint8_t>& packet)>;

// A scripted server: every packet of its feed goes to the first peer that
// connects, never more than a few hundred waiting in ENet at once.
struct Hostile {
    ENetHost* host = nullptr;
    int port = 0;
    feed next;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    std::atomic<long long> sent{0};

    bool start(feed f) {
        next = std::move(f);
        host = enet_loopback_server(2, port);
        if (!host)
            return false;
        thread = std::thread([this] { run(); });
        return true;
    }
    void run() {
        ENetPeer* peer = nullptr;
        std::vector<uint8_t> packet;
        while (!stop) {
            ENetEvent ev;
            while (enet_host_service(host, &ev, 1) > 0) {
                if (ev.type == ENET_EVENT_TYPE_CONNECT && !peer)
                    peer = ev.peer;
                else if (ev.type == ENET_EVENT_TYPE_RECEIVE)
                    enet_packet_destroy(ev.packet);
                else if (ev.type == ENET_EVENT_TYPE_DISCONNECT && ev.peer == peer)
                    peer = nullptr;
            }
            while (peer && !done && enet_list_size(&peer->outgoingCommands) < 256) {
                if (!next(packet)) {
                    done = true;
                    break;
                }
                enet_peer_send(peer, 0, enet_packet_create(packet.data(), packet.size(), ENET_PACKET_FLAG_RELIABLE));
                sent += static_cast<long long>(packet.size());
            }
        }
    }
    std::string address() const { return "vxw://127.0.0.1:" + std::to_string(port); }
    ~Hostile() {
        stop = true;
        if (thread.joinable())
            thread.join();
        if (host)
            enet_host_destroy(host);
    }
};

// A feed that plays a list of packets, then `then` (if any).
feed script(std::vector<std::vector<uint8_t>> packets, feed then = {}) {
    auto list = std::make_shared<std::vector<std::vector<uint8_t>>>(std::move(packets));
    auto at = std::make_shared<size_t>(0);
    return [list, at, then](std::vector<uint8_t>& out) {
        if (*at < list->size()) {
            out = (*list)[(*at)++];
            return true;
        }
        return then ? then(out) : false;
    };
}

// A whole map transfer of a zlib stream, closed by a capture-the-flag state data.
std::vector<std::vector<uint8_t>> transfer(const std::vector<uint8_t>& stream, uint32_t announced) {
    std::vector<std::vector<uint8_t>> out;
    PacketMapStart ms;
    ms.size = announced;
    out.push_back(encoded(ms));
    for (size_t at = 0; at < stream.size(); at += 8192) {
        PacketMapChunk c;
        c.data = std::span<const uint8_t>(stream).subspan(at, std::min<size_t>(8192, stream.size() - at));
        out.push_back(encoded(c));
    }
    PacketStateData st;
    st.player_id = 5;
    st.mode = PACKET_MODE_CTF;
    std::snprintf(st.team_name[0], sizeof st.team_name[0], "Blue");
    std::snprintf(st.team_name[1], sizeof st.team_name[1], "Green");
    out.push_back(encoded(st));
    return out;
}

const std::vector<uint8_t>& game_map() {
    static std::vector<uint8_t> stream;
    if (stream.empty()) {
        std::vector<uint8_t> vxl;
        if (!mapgen_generate_vxl(1, &vxl))
            std::abort();
        stream = zlib_of(vxl);
    }
    return stream;
}

// ---- rss: the real client ---------------------------------------------------------

long kib_field(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

struct rss_result {
    long peak_kib = -1;
    double seconds = 0;
    long long sent = 0;
    bool exited = false;
};

// The real client in a folder of its own (the generated assets linked in, a
// copy of config.ini plus `config_extra`), started with `args`; its output goes
// to client-output.txt there.
struct client_run {
    fs::path dir;
    pid_t pid = -1;
    bool exited = false;

    bool start(const std::string& client, const fs::path& assets, std::vector<std::string> args,
               const std::string& config_extra = "") {
        char tmpl[] = "/tmp/tessarock_bench_attacks_XXXXXX";
        if (!mkdtemp(tmpl))
            return false;
        dir = tmpl;
        for (const char* folder : {"fonts", "png", "wav", "kv6"})
            fs::create_directory_symlink(assets / folder, dir / folder);
        fs::copy_file(assets / "config.ini", dir / "config.ini");
        std::ofstream(dir / "config.ini", std::ios::app) << "\n" << config_extra;
        pid = fork();
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0)
                _exit(127);
            FILE* out = std::fopen("client-output.txt", "w");
            if (out) {
                dup2(fileno(out), 1);
                dup2(fileno(out), 2);
            }
            std::vector<char*> argv{const_cast<char*>(client.c_str())};
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(client.c_str(), argv.data());
            _exit(127);
        }
        return pid > 0;
    }
    bool running() {
        if (!exited && pid > 0 && waitpid(pid, nullptr, WNOHANG) == pid)
            exited = true;
        return !exited;
    }
    std::string output() const {
        std::ifstream in(dir / "client-output.txt");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    ~client_run() {
        if (pid > 0 && !exited) {
            kill(pid, SIGTERM);
            for (int i = 0; i < 500 && waitpid(pid, nullptr, WNOHANG) != pid; i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (dir.empty())
            return;
        if (std::getenv("BENCH_ATTACKS_KEEP")) {
            std::printf("client folder kept: %s\n", dir.c_str());
        } else {
            std::error_code ignored;
            fs::remove_all(dir, ignored);
        }
    }
};

// Runs the client against the attack until the feed is done and `linger`
// seconds more (or `limit` in all), then stops it.
rss_result run_client(const std::string& client, const fs::path& assets, feed attack, double linger, double limit) {
    rss_result r;
    Hostile server;
    if (!server.start(std::move(attack)))
        return r;
    const double start = now_s();
    client_run run;
    if (!run.start(client, assets, {"-" + server.address()}))
        return r;
    double done_at = -1;
    while (run.running()) {
        long peak = kib_field(run.pid, "VmHWM:");
        if (peak > r.peak_kib)
            r.peak_kib = peak;
        const double t = now_s();
        if (server.done && done_at < 0)
            done_at = t;
        if ((done_at >= 0 && t - done_at > linger) || t - start > limit)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    r.exited = run.exited;
    r.seconds = now_s() - start;
    r.sent = server.sent;
    return r;
}

// A news document of `count` items, each a black w x h picture as a one-bit
// PNG: a few hundred bytes that decode to w x h x 4.
std::string news_document(int count, unsigned w, unsigned h) {
    std::vector<unsigned char> bits((size_t(w) * h + 7) / 8, 0);
    unsigned char* png = nullptr;
    size_t size = 0;
    if (lodepng_encode_memory(&png, &size, bits.data(), w, h, LCT_GREY, 1) != 0)
        std::abort();
    static const char* A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string b64;
    for (size_t i = 0; i < size; i += 3) {
        unsigned v = png[i] << 16 | (i + 1 < size ? png[i + 1] << 8 : 0) | (i + 2 < size ? png[i + 2] : 0);
        b64 += {A[v >> 18], A[v >> 12 & 63], i + 1 < size ? A[v >> 6 & 63] : '=', i + 2 < size ? A[v & 63] : '='};
    }
    free(png);
    std::string doc = "[";
    for (int i = 0; i < count; i++)
        doc += std::string(i ? "," : "") + "{\"caption\": \"News " + std::to_string(i) +
               "\", \"url\": \"https://tessarock.net/\", \"tilesize\": 1, \"image\": \"" + b64 + "\"}";
    return doc + "]";
}

// The client in its browser with the list, version and news hosts at a web
// host answering `news` to everything, until it has been asked three times
// and `linger` seconds more.
rss_result run_browser(const std::string& client, const fs::path& assets, const std::string& news, double linger) {
    rss_result r;
    // The list, version and news hosts: one body for every request (HTTP/1.0, then closed).
    const std::string answer = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                               std::to_string(news.size()) + "\r\n\r\n" + news;
    loopback_http web;
    if (!web.start(-1, [&answer](int c, const std::string&) { loopback_http_send(c, answer); }))
        return r;
    const std::string host = "127.0.0.1:" + std::to_string(web.port);
    client_run run;
    if (!run.start(client, assets, {},
                   "[client]\nserverlist_host = " + host + "\nweb_host = " + host + "\nlan_broadcast = 127.0.0.1\n"))
        return r;
    const double start = now_s();
    double done_at = -1;
    while (run.running()) {
        r.peak_kib = std::max(r.peak_kib, kib_field(run.pid, "VmHWM:"));
        const double t = now_s();
        if (web.served >= 3 && done_at < 0)
            done_at = t;
        if ((done_at >= 0 && t - done_at > linger) || t - start > 120)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    r.exited = run.exited;
    r.seconds = now_s() - start;
    r.sent = static_cast<long long>(news.size()) * web.served;
    return r;
}

void report(const char* what, const rss_result& r) {
    std::printf("%-34s peak RSS %7.1f MB   (%.1f MB sent in %.1f s%s)\n", what, r.peak_kib / 1024.0,
                static_cast<double>(r.sent) / 1048576.0, r.seconds, r.exited ? ", the client exited" : "");
    std::fflush(stdout);
}

// The browser with news: three pictures of 512 x 256, then the document of 40
// pictures of 2048 x 2048.
void news_rss(const std::string& client, const fs::path& assets, double seconds) {
    report("browser, normal news", run_browser(client, assets, news_document(3, 512, 256), seconds));
    report("browser, news of 40 x 2048 x 2048", run_browser(client, assets, news_document(40, 2048, 2048), seconds));
}

void rss(const std::string& client, const fs::path& assets, double seconds) {
    std::printf("client: %s\n", client.c_str());
    news_rss(client, assets, seconds);
    // A normal game: a generated map, then nothing.
    report("normal game (map 1, idle)", run_client(client, assets, script(transfer(game_map(), game_map().size())),
                                                   seconds, 120));
    // A download that never ends: 8 KiB chunks until the client has been sent
    // 400 MiB; right after the connect, and in a game (its map and meshes held).
    auto endless = [] {
        auto block = std::make_shared<std::vector<uint8_t>>(8193);
        uint32_t x = 0x2545F491u;
        for (size_t i = 1; i < block->size(); i++) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            (*block)[i] = static_cast<uint8_t>(x);
        }
        (*block)[0] = PACKET_ID_MAP_CHUNK;
        auto left = std::make_shared<long>(400L * 1024 * 1024 / 8192);
        return feed([block, left](std::vector<uint8_t>& out) {
            if ((*left)-- <= 0)
                return false;
            out = *block;
            return true;
        });
    };
    PacketMapStart forever;
    forever.size = 0xFFFFFFFFu;
    report("map download that never ends", run_client(client, assets, script({encoded(forever)}, endless()), seconds, 600));
    {
        std::vector<std::vector<uint8_t>> game = transfer(game_map(), game_map().size());
        game.push_back(encoded(forever));
        report("... the same in a game", run_client(client, assets, script(game, endless()), seconds, 600));
    }
    // A zlib stream of 1 GiB of zeros (6.8 MB on the wire).
    {
        const std::vector<uint8_t> bomb = zlib_of_zeros(size_t{1} << 30);
        report("zlib stream of 1 GiB of zeros", run_client(client, assets, script(transfer(bomb, bomb.size())), seconds, 600));
    }
    // 20 000 grenades with a 60 s fuse over a real map.
    {
        std::vector<std::vector<uint8_t>> packets = transfer(game_map(), game_map().size());
        for (int i = 0; i < 20000; i++) {
            PacketGrenade g;
            g.player_id = 7;
            g.fuse = 60;
            g.x = 200 + static_cast<float>(i % 100);
            g.y = 200 + static_cast<float>(i / 100 % 100);
            g.z = 5;
            packets.push_back(encoded(g));
        }
        // Until they have all gone off: 64 cubes each.
        report("20 000 grenades, 60 s fuse", run_client(client, assets, script(packets), std::max(seconds, 65.0), 600));
    }
}

// ---- storm: 20 000 block actions at once ---------------------------------------------

// A server for the real client: a generated map and its state, then (once the
// client has answered a handshake sent behind them, so its map is in) 20 000
// reliable block actions at once followed by a second handshake, whose answer
// says the client has handled them all. A disconnect before it is a drop.
struct StormServer {
    ENetHost* host = nullptr;
    int port = 0;
    int blocks = 20000;
    uint8_t action = 0;  // 0 build, 1 dig, 3 grenade
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<double> map_in{-1}, storm_done{-1};
    std::atomic<bool> dropped{false};

    bool start() {
        host = enet_loopback_server(2, port);
        if (!host)
            return false;
        thread = std::thread([this] { run(); });
        return true;
    }
    static void send(ENetPeer* peer, const std::vector<uint8_t>& bytes) {
        enet_peer_send(peer, 0, enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE));
    }
    void run() {
        ENetPeer* peer = nullptr;
        while (!stop) {
            ENetEvent ev;
            while (enet_host_service(host, &ev, 1) > 0) {
                if (ev.type == ENET_EVENT_TYPE_CONNECT && !peer) {
                    peer = ev.peer;
                    for (const std::vector<uint8_t>& p : transfer(game_map(), game_map().size()))
                        send(peer, p);
                    send(peer, {PACKET_ID_HANDSHAKE_INIT, 1, 0, 0, 0});
                } else if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                    const bool echo = ev.packet->dataLength == 5 && ev.packet->data[0] == PACKET_ID_HANDSHAKE_RETURN;
                    if (echo && ev.packet->data[1] == 1 && map_in < 0) {
                        map_in = now_s();
                        // Over the middle of the map, in view of the team menu's overview.
                        // Built in the air, dug out underground, or blown in cubes across the land.
                        const int z = action == 0 ? 30 : action == 1 ? 50 : 40;
                        const int step = action == 3 ? 2 : 1;
                        for (int i = 0; i < blocks; i++)
                            send(peer, encoded(PacketBlockAction{7, action, 156 + i % 200 * step, 156 + i / 200 * step, z}));
                        send(peer, {PACKET_ID_HANDSHAKE_INIT, 2, 0, 0, 0});
                    } else if (echo && ev.packet->data[1] == 2 && storm_done < 0) {
                        storm_done = now_s();
                    }
                    enet_packet_destroy(ev.packet);
                } else if (ev.type == ENET_EVENT_TYPE_DISCONNECT && ev.peer == peer) {
                    if (storm_done < 0)
                        dropped = true;
                    peer = nullptr;
                }
            }
        }
    }
    ~StormServer() {
        stop = true;
        if (thread.joinable())
            thread.join();
        if (host)
            enet_host_destroy(host);
    }
};

void storm(const std::string& client, const fs::path& assets, int runs, uint8_t action) {
    std::printf("client: %s, block action %d\n", client.c_str(), action);
    int drops = 0;
    std::vector<double> times;
    for (int run = 1; run <= runs; run++) {
        StormServer server;
        server.action = action;
        if (!server.start())
            std::abort();
        client_run c;
        if (!c.start(client, assets, {"-vxw://127.0.0.1:" + std::to_string(server.port)}))
            std::abort();
        const double start = now_s();
        // Until the storm is handled or the connection is gone (a dropped
        // client says so; the server times it out at the latest 30 s later).
        while (server.storm_done < 0 && !server.dropped && c.running() && now_s() - start < 300 &&
               c.output().find("server disconnected") == std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const bool dropped = server.storm_done < 0;
        drops += dropped;
        if (dropped) {
            std::printf("run %d: dropped%s\n", run, server.map_in < 0 ? " before the map was in" : "");
        } else {
            times.push_back(server.storm_done - server.map_in);
            std::printf("run %d: %d block actions handled in %.2f s\n", run, server.blocks, times.back());
        }
        std::fflush(stdout);
    }
    std::sort(times.begin(), times.end());
    std::printf("storm: %d drops in %d runs", drops, runs);
    if (!times.empty())
        std::printf("; time to handle it: median %.2f s (%.2f .. %.2f)", times[times.size() / 2], times.front(),
                    times.back());
    std::printf("\n");
}

// ---- frames: the network module under a packet flood ------------------------------

struct frame_result {
    int frames = 0;
    double longest = 0;
    double seconds = 0;
    int packets = 0;
};

// The frame loop's network step plus 2 ms standing in for the drawing.
frame_result frame_loop(double seconds) {
    frame_result r;
    const double start = now_s();
    const int before = network_received_packets;
    double last = start;
    while (last - start < seconds) {
        network_update();
        const double draw_until = now_s() + 0.002;
        while (now_s() < draw_until) {
        }
        const double t = now_s();
        r.longest = std::max(r.longest, t - last);
        last = t;
        r.frames++;
    }
    r.seconds = last - start;
    r.packets = network_received_packets - before;
    return r;
}

void frames(double seconds) {
    if (glfwInit() != GLFW_TRUE)  // the program clock
        std::abort();
    char tmpl[] = "/tmp/tessarock_bench_frames_XXXXXX";
    if (!mkdtemp(tmpl))
        std::abort();
    const fs::path dir = tmpl;
    const fs::path log_path = dir / "day.log", console_path = dir / "console.txt";
    FILE* console = std::fopen(console_path.c_str(), "w");
    log_set_console(console, false);
    log_open_file(log_path.c_str());
    network_init();
    main_wire_packets();
    main_wire_events();

    auto flood = [] {
        PacketExtInfo ext;
        ext.count = 255;
        for (int i = 0; i < 255; i++)
            ext.entries[static_cast<size_t>(i)] = {static_cast<uint8_t>(i), 1};
        auto list = std::make_shared<std::vector<uint8_t>>(encoded(ext));
        auto n = std::make_shared<long>(0);
        return feed([list, n](std::vector<uint8_t>& out) {
            // Ten unknown 2-byte packets for each 255-entry list, for ever.
            if ((*n)++ % 11 == 0)
                out = *list;
            else
                out = {29, static_cast<uint8_t>(*n)};
            return true;
        });
    };
    const struct {
        const char* what;
        bool flood;
    } cases[] = {{"quiet server", false}, {"flooding server", true}};
    for (const auto& c : cases) {
        Hostile server;
        if (!server.start(c.flood ? flood() : feed([](std::vector<uint8_t>&) { return false; })))
            std::abort();
        const auto log_before = fs::exists(log_path) ? fs::file_size(log_path) : 0;
        const auto console_before = fs::file_size(console_path);
        if (!network_connect(server.address().c_str()))
            std::abort();
        frame_result r = frame_loop(seconds);
        network_disconnect();
        std::fflush(console);
        const double log_mb = static_cast<double>(fs::file_size(log_path) - log_before) / 1048576.0;
        const double console_mb = static_cast<double>(fs::file_size(console_path) - console_before) / 1048576.0;
        std::printf("%-16s %7.1f frames/s, longest frame %6.1f ms, %8d packets handled, log %.2f MB (file) + %.2f MB (console)\n",
                    c.what, r.frames / r.seconds, r.longest * 1000.0, r.packets, log_mb, console_mb);
        std::fflush(stdout);
    }
    log_close_file();
    log_set_console(nullptr, false);
    std::fclose(console);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = "all";
    std::string client = fs::path(TESSAROCK_ASSET_DIR).parent_path() / "tessarock";
    fs::path assets = TESSAROCK_ASSET_DIR;
    double seconds = 5;
    int runs = 5;
    int action = 0;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (a == "--action" && i + 1 < argc)
            action = std::atoi(argv[++i]);
        else if (a == "--client" && i + 1 < argc)
            client = fs::absolute(argv[++i]);
        else if (a == "--assets" && i + 1 < argc)
            assets = fs::absolute(argv[++i]);
        else if (a == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else
            mode = a;
    }
    if (enet_initialize() != 0)
        return 1;
    if (mode == "rss" || mode == "all")
        rss(client, assets, seconds);
    if (mode == "frames" || mode == "all")
        frames(seconds);
    if (mode == "news") {
        std::printf("client: %s\n", client.c_str());
        news_rss(client, assets, seconds);
    }
    if (mode == "storm" || mode == "all")
        storm(client, assets, runs, static_cast<uint8_t>(action));
    return 0;
}
