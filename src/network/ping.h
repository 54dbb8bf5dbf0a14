// Server ping and LAN discovery: two worker threads, each with its own UDP
// socket (ENet socket calls) and its own job `channel`. The ping worker sends
// "HELLO" to every server of a ping table and times the "HI" answers; servers
// named by a host name join the table as their lookups (on resolver helpers)
// answer, during the job, so no lookup holds up the others' pings; the LAN
// worker sends "HELLOLAN" to the broadcast address on ports 32882-32891 and
// hands every answer on. Results go to the callbacks of the job (the server
// list's, which read the answers and take the list's lock).
//
// Threads: ping_init, ping_give_jobs, ping_clear_queues and ping_stop on the
// main thread. The workers hold no lock of their own while they call back; the
// callback takes the list's lock (one lock at a time). The job runners
// (ping_run, ping_lan_run) may be called on any thread with a socket that
// thread owns.
//
// Tunables: the windows and listening time (ping_timing, copied into each
// job), the datagram sizes and the LAN ports below.
#pragma once

#include "core/containers.h"

#include <enet/enet.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

inline constexpr float PING_WINDOW_SECONDS = 2.5f;     // one wait for answers
inline constexpr int PING_WINDOWS = 3;                  // HELLO is sent once more after each
inline constexpr float PING_LAN_LISTEN_SECONDS = 8.0f;  // how long LAN answers are taken
inline constexpr int PING_LAN_PORT_FIRST = 32882;
inline constexpr int PING_LAN_PORT_LAST = 32891;
inline constexpr size_t PING_ANSWER_MAX = 512;          // "HI" datagrams; longer ones are dropped
inline constexpr size_t PING_LAN_ANSWER_MAX = 2048;     // LAN JSON answers; longer ones are dropped
inline constexpr size_t PING_IDENTIFIER_SIZE = 64;      // 63 characters
inline constexpr unsigned PING_QUEUE_CAPACITY = 4;
inline constexpr unsigned PING_WAIT_SLICE_MS = 100;     // longest single socket wait (a stop is noticed this fast)

// Key of the ping table: the IPv4 address as ENet holds it (network order) and the port.
struct ping_key {
    uint32_t host;
    uint16_t port;
    uint16_t zero;  // always 0, so the key has no undefined bytes
};

struct ping_target {
    uint32_t host;                           // network order
    uint16_t port;
    char identifier[PING_IDENTIFIER_SIZE];   // the list's identifier, reported with the ping
    double sent;                             // ping_clock() of the last "HELLO"
};

using ping_table = hashtable<ping_key, ping_target>;

// Where a job's results go, called on the worker's thread. Either may be empty.
struct ping_callbacks {
    void (*pinged)(double elapsed, const char* identifier) = nullptr;  // the round trip of a server that answered
    // A LAN answer from `host` (network order) and `port`, `ms` after the
    // broadcast; true when it was a server.
    bool (*lan_answer)(std::string_view answer, uint32_t host, uint16_t port, int ms) = nullptr;
};

struct ping_timing {
    float window = PING_WINDOW_SECONDS;
    int windows = PING_WINDOWS;
    float lan_listen = PING_LAN_LISTEN_SECONDS;
    // The clock of the windows and round trips (seconds); nullptr: ping_clock.
    // Tests end windows on events instead of waiting them out.
    double (*clock)() = nullptr;
};

struct ping_job {
    std::unique_ptr<ping_table> table;  // ping worker only; the worker frees it
    std::vector<std::string> names;     // ping worker only: identifiers whose host is a name to look up
    ping_callbacks callbacks;
    uint32_t broadcast = 0;             // LAN worker only: network order
    ping_timing timing;
    bool quit = false;
};

inline ping_timing ping_timing_current;  // copied into every job; tests shorten it

// ---- workers (main thread) ---------------------------------------------------------
void ping_init();          // both sockets, queues and threads; a socket that cannot be made leaves its worker off
void ping_stop();          // empties both queues, queues a quit job on each, ends the job in progress early, joins
void ping_clear_queues();  // drops jobs not yet taken
// Empties both queues, then one job each: the table and the identifiers with
// host names to the ping worker and a discovery of `broadcast` (a dotted quad)
// to the LAN worker. False when the broadcast text is not a dotted quad (the
// ping job is still given).
bool ping_give_jobs(std::unique_ptr<ping_table> table, std::vector<std::string> names,
                    const ping_callbacks& callbacks, const char* broadcast);

// ---- pieces (any thread) -------------------------------------------------------------
std::unique_ptr<ping_table> ping_table_create();
// How a "vxw://host[:port]" identifier names its server: by a dotted or an
// integer address (`out` is its table key) or by a host name to look up.
enum class ping_address : uint8_t { NONE, NUMERIC, NAME };
ping_address ping_key_of(const char* identifier, ping_key& out);  // never looks a name up
// Adds the server of an identifier with a numeric address. False: none in it.
bool ping_table_add(ping_table& table, const char* identifier);
bool ping_table_put(ping_table& table, const ping_key& key, const char* identifier);  // replaces an entry of that key
bool ping_is_hi(const uint8_t* data, size_t length);  // "HI" or "HI" + terminator (+ anything)
int ping_ms(double seconds);                          // rounded up to whole milliseconds
double ping_clock();                                  // monotonic seconds
// One ping job on `socket`: HELLO, up to `windows` windows of answers, the
// resends and their warnings. The table is emptied of every server that
// answered. The identifiers of `names` are looked up meanwhile; each that
// resolves joins the table with its HELLO at once (one of an address already
// in it is reported with that server's answer). A lookup still under way when
// the windows end is given up.
void ping_run(ENetSocket socket, ping_table& table, const std::vector<std::string>& names,
              const ping_callbacks& callbacks, const ping_timing& timing, const std::atomic<bool>* stop);
// One discovery on `socket`; returns the number of answers the callback took for servers.
int ping_lan_run(ENetSocket socket, uint32_t broadcast, const ping_callbacks& callbacks, const ping_timing& timing,
                 const std::atomic<bool>* stop);
