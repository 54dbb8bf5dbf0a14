#include "network/ping.h"

#include "core/dotted_quad.h"
#include "core/log.h"
#include "network/network.h"
#include "network/resolve.h"
#include "protocol/transport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <climits>
#include <cstring>
#include <new>
#include <thread>

namespace {

struct worker {
    ENetSocket socket = ENET_SOCKET_NULL;
    channel<ping_job> queue;
    std::thread thread;
    bool lan = false;
};

worker ping_worker;
worker lan_worker;
std::atomic<bool> stopping{false};  // ping_stop: the job in progress ends at its next wait

bool stopped(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }

double now(const ping_timing& timing) { return timing.clock ? timing.clock() : ping_clock(); }

ping_key key_of(uint32_t host, uint16_t port) { return ping_key{host, port, 0}; }

// Waits up to `seconds` (in slices, so a stop is seen) for a datagram; true when one is there.
// Waits up to `seconds` (one slice at most, so that a stop is seen) for a
// datagram and takes it into data: its length, or 0 for nothing, an error or
// a datagram too long for the buffer.
int receive_within(ENetSocket socket, double seconds, void* data, size_t size, ENetAddress& from) {
    unsigned ms = static_cast<unsigned>(std::ceil(std::max(seconds, 0.0) * 1000.0));
    if (!transport_readable(socket, std::min(ms, PING_WAIT_SLICE_MS)))
        return 0;
    ENetBuffer buf;
    buf.data = data;
    buf.dataLength = size;
    const int n = enet_socket_receive(socket, &from, &buf, 1);
    return n > 0 ? n : 0;
}

void send_text(ENetSocket socket, uint32_t host, uint16_t port, const char* text, size_t length) {
    ENetAddress to{};
    to.host = host;
    to.port = port;
    ENetBuffer buf;
    buf.data = const_cast<char*>(text);
    buf.dataLength = length;
    enet_socket_send(socket, &to, &buf, 1);
}

// "HELLO" to every server still in the table; from the second window on each
// resend is reported.
void send_hellos(ENetSocket socket, ping_table& table, int warn_round, const ping_timing& timing) {
    ht_iterate_remove(table, [&](const ping_key&, ping_target& t) {
        if (warn_round > 0)
            LOG_WARN("Ping timeout on %s, retrying (%i)", t.identifier, warn_round);
        t.sent = now(timing);
        send_text(socket, t.host, t.port, "HELLO", 5);
        return false;
    });
}

void run_worker(worker* w) {
    for (;;) {
        ping_job job;
        channel_take(w->queue, job);
        if (job.quit)
            break;
        log_outside_scope outside;  // what other machines answer (or fail to) is outside input
        if (w->lan)
            ping_lan_run(w->socket, job.broadcast, job.callbacks, job.timing, &stopping);
        else if (job.table)
            ping_run(w->socket, *job.table, job.names, job.callbacks, job.timing, &stopping);
        // job.table is freed here, by the worker that owns it
    }
    enet_socket_destroy(w->socket);
    w->socket = ENET_SOCKET_NULL;
}

bool start_worker(worker& w, bool lan) {
    w.lan = lan;
    w.socket = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    if (w.socket == ENET_SOCKET_NULL) {
        LOG_ERROR("Could not create the %s socket", lan ? "LAN discovery" : "ping");
        return false;
    }
    enet_socket_set_option(w.socket, ENET_SOCKOPT_NONBLOCK, 1);
    if (lan)
        enet_socket_set_option(w.socket, ENET_SOCKOPT_BROADCAST, 1);
    if (!channel_create(w.queue, PING_QUEUE_CAPACITY)) {
        enet_socket_destroy(w.socket);
        w.socket = ENET_SOCKET_NULL;
        LOG_FATAL_ALLOC("ping_init");
    }
    w.thread = std::thread(run_worker, &w);
    return true;
}

void drain(worker& w) {
    ping_job dropped;
    while (channel_try_take(w.queue, dropped))
        dropped = ping_job{};
}

}  // namespace

double ping_clock() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

int ping_ms(double seconds) {
    double ms = std::ceil(seconds * 1000.0);
    if (!(ms > 0))
        return 0;
    if (ms >= INT_MAX)
        return INT_MAX;
    return static_cast<int>(ms);
}

bool ping_is_hi(const uint8_t* data, size_t length) {
    // "HI" with or without its terminator counts; a shorter datagram, even an
    // empty one, does not.
    if (length < 2)
        return false;
    return std::memcmp(data, "HI", std::min<size_t>(length, 3)) == 0;
}

std::unique_ptr<ping_table> ping_table_create() {
    std::unique_ptr<ping_table> table;
    try {
        table = std::make_unique<ping_table>();
    } catch (const std::bad_alloc&) {
        LOG_FATAL_ALLOC("ping_table_create");
    }
    ht_create(*table, HT_MIN_BUCKETS);
    return table;
}

ping_address ping_key_of(const char* identifier, ping_key& out) {
    network_address addr;
    if (!network_parse_address(identifier, addr))
        return ping_address::NONE;
    uint32_t host = 0;
    if (!dotted_quad_parse(addr.host, host))
        return ping_address::NAME;
    out = key_of(host, addr.port);
    return ping_address::NUMERIC;
}

bool ping_table_put(ping_table& table, const ping_key& key, const char* identifier) {
    ping_target t{};
    t.host = key.host;
    t.port = key.port;
    std::snprintf(t.identifier, sizeof t.identifier, "%s", identifier);
    return ht_insert(table, key, t) != nullptr;
}

bool ping_table_add(ping_table& table, const char* identifier) {
    ping_key key;
    return ping_key_of(identifier, key) == ping_address::NUMERIC && ping_table_put(table, key, identifier);
}

namespace {

// The lookups of one ping job: the servers named by host names join its
// table as their answers come.
struct name_lookups {
    const std::vector<std::string>& names;
    std::shared_ptr<resolve_replies> replies = resolve_replies_create();
    size_t pending = 0;
    // Identifiers whose address was in the table already: they take its answer.
    std::vector<std::pair<ping_key, std::string>> aliases;

    explicit name_lookups(const std::vector<std::string>& list) : names(list) {
        for (size_t i = 0; i < names.size(); i++) {
            network_address addr;
            if (!network_parse_address(names[i].c_str(), addr))
                continue;
            resolve_ask(resolve_lane::SERVERS, addr.host, static_cast<uint32_t>(i), replies);
            pending++;
        }
    }
    // The answers that came: new servers get their HELLO now.
    void take(ENetSocket socket, ping_table& table, const ping_timing& timing) {
        resolve_answer answer;
        while (pending > 0 && channel_try_take(*replies, answer)) {
            pending--;
            network_address addr;
            if (!answer.found || answer.tag >= names.size() || !network_parse_address(names[answer.tag].c_str(), addr))
                continue;
            const ping_key key = key_of(answer.host, addr.port);
            if (ht_lookup(table, key)) {
                aliases.emplace_back(key, names[answer.tag]);
                continue;
            }
            if (!ping_table_put(table, key, names[answer.tag].c_str()))
                continue;
            ping_target* t = ht_lookup(table, key);
            t->sent = now(timing);
            send_text(socket, t->host, t->port, "HELLO", 5);
        }
    }
    void report(const ping_callbacks& callbacks, const ping_key& key, double elapsed) const {
        for (const auto& [k, identifier] : aliases)
            if (k.host == key.host && k.port == key.port)
                callbacks.pinged(elapsed, identifier.c_str());
    }
};

}  // namespace

void ping_run(ENetSocket socket, ping_table& table, const std::vector<std::string>& names,
              const ping_callbacks& callbacks, const ping_timing& timing, const std::atomic<bool>* stop) {
    name_lookups lookups(names);
    send_hellos(socket, table, 0, timing);
    for (int k = 1; k <= timing.windows; k++) {
        double start = now(timing);
        // The window ends early once every server has answered and every
        // name has been looked up.
        while ((table.count > 0 || lookups.pending > 0) && !stopped(stop)) {
            lookups.take(socket, table, timing);
            double remaining = timing.window - (now(timing) - start);
            if (remaining <= 0)
                break;
            uint8_t data[PING_ANSWER_MAX];
            ENetAddress from{};
            const int n = receive_within(socket, remaining, data, sizeof data, from);
            if (n == 0)
                continue;
            double arrived = now(timing);
            ping_key key = key_of(from.host, from.port);
            ping_target* t = ht_lookup(table, key);
            if (!t || !ping_is_hi(data, static_cast<size_t>(n)))
                continue;
            if (callbacks.pinged) {
                callbacks.pinged(arrived - t->sent, t->identifier);
                lookups.report(callbacks, key, arrived - t->sent);
            }
            ht_iterate_remove(table, [&](const ping_key& k2, ping_target&) {
                return k2.host == key.host && k2.port == key.port;
            });
        }
        if ((table.count == 0 && lookups.pending == 0) || stopped(stop))
            return;
        send_hellos(socket, table, k >= 2 ? k - 1 : 0, timing);
    }
    if (table.count > 0)
        LOG_WARN("Some servers did not reply to ping requests");
    if (lookups.pending > 0)
        LOG_WARN("%zu server names were not looked up in time; they are not pinged", lookups.pending);
}

int ping_lan_run(ENetSocket socket, uint32_t broadcast, const ping_callbacks& callbacks, const ping_timing& timing,
                 const std::atomic<bool>* stop) {
    for (int port = PING_LAN_PORT_FIRST; port <= PING_LAN_PORT_LAST; port++)
        send_text(socket, broadcast, static_cast<uint16_t>(port), "HELLOLAN", 8);
    double start = now(timing);
    int found = 0;
    while (!stopped(stop)) {
        double remaining = timing.lan_listen - (now(timing) - start);
        if (remaining <= 0)
            break;
        char data[PING_LAN_ANSWER_MAX];
        ENetAddress from{};
        const int n = receive_within(socket, remaining, data, sizeof data, from);
        if (n == 0)
            continue;
        const int ms = ping_ms(now(timing) - start);
        if (callbacks.lan_answer &&
            callbacks.lan_answer(std::string_view(data, static_cast<size_t>(n)), from.host, from.port, ms))
            found++;
    }
    if (found == 0)
        LOG_INFO("No local servers found");
    return found;
}

void ping_init() {
    stopping.store(false);
    start_worker(ping_worker, false);
    start_worker(lan_worker, true);
}

void ping_clear_queues() {
    if (ping_worker.thread.joinable())
        drain(ping_worker);
    if (lan_worker.thread.joinable())
        drain(lan_worker);
}

bool ping_give_jobs(std::unique_ptr<ping_table> table, std::vector<std::string> names,
                    const ping_callbacks& callbacks, const char* broadcast) {
    ping_clear_queues();
    uint32_t address = 0;
    bool lan_ok = broadcast && dotted_quad_parse(broadcast, address);
    if (ping_worker.thread.joinable()) {
        ping_job job;
        job.table = std::move(table);
        job.names = std::move(names);
        job.callbacks = callbacks;
        job.timing = ping_timing_current;
        channel_put(ping_worker.queue, std::move(job));
    }
    if (lan_ok && lan_worker.thread.joinable()) {
        ping_job job;
        job.callbacks = callbacks;
        job.broadcast = address;
        job.timing = ping_timing_current;
        channel_put(lan_worker.queue, std::move(job));
    }
    return lan_ok;
}

void ping_stop() {
    // Exit must not wait out a discovery in progress (up to 8 s): the flag ends
    // it at its next wait, then the quit job ends the thread.
    stopping.store(true);
    for (worker* w : {&ping_worker, &lan_worker}) {
        if (!w->thread.joinable())
            continue;
        drain(*w);
        ping_job quit;
        quit.quit = true;
        channel_put(w->queue, std::move(quit));
    }
    // A worker that ends the program itself (a fatal log) reaches this through
    // atexit: it cannot join itself.
    for (worker* w : {&ping_worker, &lan_worker})
        if (w->thread.joinable() && w->thread.get_id() != std::this_thread::get_id())
            w->thread.join();
    stopping.store(false);
}
