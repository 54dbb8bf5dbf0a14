// The one connection to a game server: the ENet client host and the server's
// peer, address parsing, the connect with protocol fallback, the per-frame
// service, the local player's state sender, the 40-second traffic history for
// the HUD, the disconnect reasons and the screen message that shows them.
//
// The per-frame service has two halves. The transport takes everything ENet
// has into the inbox, so the socket is read and acknowledgements and pings go
// out every frame, however long a backlog is; then the packets of the inbox
// (and the disconnect, in its place behind them) go to the handler table
// `packets` (the program fills it: network knows none of the handlers) for as
// long as the frame's budget lasts. During a download the budget left is spent
// following it: send what the handlers queued (the answer to a map start),
// wait briefly on the socket for the next window, take it in, handle it.
//
// Threads: main thread only (start-up, the frame loop, packet handlers, the
// browser). The ping and LAN workers use their own sockets and never touch the
// host here.
//
// Tunables: the timeouts, the state-sender thresholds and the buffer sizes
// below. Server text (disconnect reasons) is data: only copied or passed to "%s".
#pragma once

#include "world/player.h"

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr int NETWORK_DEFAULT_PORT = 32887;
inline constexpr size_t NETWORK_HOST_SIZE = 256;           // host text buffer, terminator included: any host name
inline constexpr int NETWORK_STATS_SAMPLES = 40;           // one per second, newest first
inline constexpr size_t NETWORK_SEND_BUFFER_SIZE = 259;    // longest outgoing packet: chat of 255 characters + 4
inline constexpr size_t NETWORK_REASON_SIZE = 20;          // disconnect reason override buffer
inline constexpr size_t NETWORK_REASON_MAX = 16;           // characters of it used
inline constexpr size_t NETWORK_MESSAGE_SIZE = 256;        // screen message text, terminator included
inline constexpr uint32_t NETWORK_CONNECT_TIMEOUT_MS = 2500;
inline constexpr double NETWORK_FIRST_PHASE_SECONDS = 1.0; // a drop in this time fails the attempt
inline constexpr uint32_t NETWORK_CONNECT_POLL_MS = 5;      // longest wait on the socket between steps of a connect that waits
inline constexpr uint32_t NETWORK_DISCONNECT_TIMEOUT_MS = 3000;
// A frame stops handling packets after this long (one packet at least); the
// rest wait for the next frame, so a server that sends without pause cannot
// stop the frames. The transport is serviced every frame whatever waits.
inline constexpr double NETWORK_SERVICE_BUDGET_SECONDS = 0.008;
// While a download is under way (network_events::downloading), a frame with
// budget left waits on the socket for the server's next window and services
// the host again, at most this many times and never past the budget: the
// server sends a window only once our acknowledgements of the last one reach
// it, so without this every window of a map waited for the next frame.
inline constexpr int NETWORK_DOWNLOAD_FOLLOWS_MAX = 256;
inline constexpr size_t NETWORK_INBOX_MAX_BYTES = size_t{32} << 20;  // taken off the socket, not yet handled
inline constexpr int NETWORK_TRANSPORT_EVENTS_MAX = 65536;  // events taken from ENet in one frame
inline constexpr unsigned NETWORK_INBOX_CAPACITY = 1024;    // the inbox ring at start (it grows and shrinks back)
// The server's last word (a system line from player 255) names the reason of
// a disconnect that comes within this time of it; ENet's shortest time-out is
// longer, so a time-out never takes a word from before.
inline constexpr double NETWORK_REASON_SECONDS = 3.0;
inline constexpr float NETWORK_SAMPLE_SECONDS = 1.0f;
inline constexpr float NETWORK_POSITION_PERIOD = 1.0f;             // seconds between position packets
inline constexpr float NETWORK_POSITION_MIN_SQ = 0.01f;            // squared distance that counts as a move
inline constexpr float NETWORK_ORIENTATION_PERIOD = 0.008333334f;  // 1/120 s
inline constexpr float NETWORK_NO_RESPONSE_SECONDS = 3.0f;
inline constexpr float NETWORK_DISCONNECT_SECONDS = 10.0f;
inline constexpr int NETWORK_COLOR_RED = 0x0000FF;         // 0x00BBGGRR

// A handler gets the payload (the packet without its id byte) and its length.
// The dispatcher has already checked the length against the packet's layout.
using network_handler = void (*)(const uint8_t* data, int length);

struct network_sample {
    int64_t outgoing = 0;  // bytes sent in that second (64-bit: no amount of traffic overflows it)
    int64_t ingoing = 0;   // bytes received
    int avg_ping = 0;  // round-trip time in ms when the sample was opened
};

// Shown while (now - start) < duration: the big centre message in game, the
// "Disconnected from server" window in the browser.
struct network_message {
    char text[NETWORK_MESSAGE_SIZE] = {};
    int color = 0;         // 0x00BBGGRR
    float duration = 0;    // seconds; 0 hides it
    float start = 0;       // window_time seconds
};

struct network_address {
    char host[NETWORK_HOST_SIZE] = {};  // dotted quad or host name
    uint16_t port = NETWORK_DEFAULT_PORT;
};

// Why an address text is not one (network_read_address).
enum class network_address_error : uint8_t {
    NONE,
    NO_SCHEME,      // no "vxw://" in the text
    NO_HOST,        // nothing between the scheme and the port
    HOST_TOO_LONG,  // more than NETWORK_HOST_SIZE - 1 characters
    BAD_NUMBER,     // a host of digits only that does not fit 32 bits
    BAD_QUAD,       // digits and dots that are not four numbers 0-255
    BAD_NAME,       // a character or label no host name can have
    BAD_PORT,       // not a number 0-65535
};

// What the state sender last put on the wire (render-space position and orientation).
// A spawn resets the player on the server (tool, colour and orientation as the
// server chooses, keys released), so network_sent_forget makes the next call
// send the tool, the colour and the orientation again whatever they were.
struct network_sent_state {
    uint8_t keys = 0;
    uint8_t tool = 255;            // 255: the first call always sends the tool
    float pos[3] = {};
    float pos_time = 0;
    float orientation[3] = {};
    float orientation_time = 0;
    bool orientation_known = false;  // false: sent with the next call whatever the angle
    uint8_t color[3] = {};
    bool color_known = false;        // false: sent with the next call
};

inline bool network_connected = false;        // from a successful connect until a disconnect
inline bool network_logged_in = false;        // the local player exists on the server
inline int network_received_packets = 0;      // since the last successful connect
inline std::array<network_sample, NETWORK_STATS_SAMPLES> network_stats{};
inline float network_stats_opened = -1e9f;    // when sample 0 was opened
inline std::array<network_handler, 256> packets{};   // by packet id; empty: rejected
inline network_message network_screen_message;
inline char network_disconnect_reason[NETWORK_REASON_SIZE] = {};  // the server's last word; empty: by the table
inline network_sent_state network_sent;
// How long a new connection must last before it counts (NETWORK_FIRST_PHASE_SECONDS);
// tests of refusals lengthen it so that a busy machine cannot make a refusal late.
inline double network_first_phase_seconds = NETWORK_FIRST_PHASE_SECONDS;
// How long a connect attempt waits for the server's answer (NETWORK_CONNECT_TIMEOUT_MS);
// tests lengthen it so that a busy machine's slow answer is not taken for silence.
inline uint32_t network_connect_timeout_ms = NETWORK_CONNECT_TIMEOUT_MS;
// Why the last network_connect failed, for the player: a bad address, a name
// that does not resolve, a server that refused (with its reason) or one that
// never answered. Empty after a success.
inline char network_connect_problem[NETWORK_MESSAGE_SIZE] = {};
enum class network_connect_outcome : uint8_t {
    CONNECTED,
    BAD_ADDRESS,  // not an address: nothing was tried
    NOT_FOUND,    // a name that does not resolve: nothing was tried
    REFUSED,      // the server dropped us; its reason is the screen message
    SILENT,       // no answer; the screen message says "No response"
};
inline network_connect_outcome network_connect_result = network_connect_outcome::CONNECTED;
// How long one such follow waits for the next datagram, in ms; 0: what is
// left of the frame's budget. Tests that stop the network clock (so the budget
// never runs out, and what is left of it never shrinks) set a long one, so that
// a busy machine's late datagram is not taken for the end of the data.
inline uint32_t network_follow_wait_ms = 0;
// Tests: every sent packet (id byte first) goes here instead of to ENet.
inline void (*network_send_hook)(const uint8_t* bytes, size_t length) = nullptr;

// What the connection tells the program; main installs it.
struct network_events {
    void (*disconnected)() = nullptr;  // the server ended the connection (before its reason is shown)
    // A connection was made ("vxw://host:port", the protocol version it speaks);
    // the packets that follow count from now.
    void (*connected)(const char* address, uint32_t protocol) = nullptr;
    void (*ended)() = nullptr;  // the connection is over, whoever ended it (after `disconnected`)
    void (*received)(const uint8_t* packet, size_t length) = nullptr;  // a server packet, id first, before its handler
    void (*sent)(const uint8_t* packet, size_t length) = nullptr;      // a packet this client sends, id first
    // A download is under way (the map's): the frame's service follows its
    // data (NETWORK_DOWNLOAD_FOLLOWS_MAX). nullptr: never.
    bool (*downloading)() = nullptr;
};

// ---- lifecycle and connection ----------------------------------------------------
// ENet. The host (1 peer, 1 channel, range coder) and its socket come with the
// first connect: a client that only plays demos or maps never opens one.
void network_init();
bool network_host_open();                     // the host exists
void network_set_events(const network_events& events);
// The lookup of an address's host name, made elsewhere (off the frame).
struct network_resolved {
    bool found = false;
    uint32_t host = 0;  // IPv4, network order
};
// Parse, close any open connection, try version 3 then 4 (each waits up to
// network_connect_timeout_ms for the answer, then runs its first phase). A
// host name is looked up here unless `resolved` brings its lookup. Returns
// once connected or failed (the reason in network_connect_problem).
bool network_connect(const char* text, const network_resolved* resolved = nullptr);
// The same in steps that never wait, for the frame loop: begin (false: failed
// at once, as a bad address or a name that does not resolve), then one step
// per frame until it is no longer IN_PROGRESS.
enum class network_connect_status : uint8_t { IN_PROGRESS, CONNECTED, FAILED };
bool network_connect_begin(const char* text, const network_resolved* resolved = nullptr);
network_connect_status network_connect_step();
bool network_connecting();  // a connect has begun and not ended
bool network_update();                        // one frame: service, dispatch, state sender, chunk flush; false just after a disconnect
bool network_send(uint8_t id, const void* data, size_t length);  // reliable, channel 0; false when not connected or too long
bool network_disconnect();                    // graceful close, at most 3000 ms; true when the server answered it

// ---- pieces of the above (also used by handlers and tests) ------------------------
bool network_parse_address(const char* text, network_address& out);  // network_read_address(...) == NONE
// "[text]vxw://host[:port][ text]": a host of digits is a 32-bit address lowest
// byte first, digits with dots a dotted quad, anything else a host name for the
// resolver. `out` is only written when the answer is NONE.
network_address_error network_read_address(const char* text, network_address& out);
const char* network_address_error_text(network_address_error error);  // what was wrong, for the player
const char* network_reason_text(uint32_t data);            // disconnect data -> "Kicked", "Unknown", ...
// System chat from player 255: its first 16 characters, the reason of the
// disconnect that comes with it (within NETWORK_REASON_SECONDS).
void network_set_disconnect_reason(const char* text);
// A disconnect event now: disconnected, message (the last word if it came with
// it, else the table's text), log; returns false.
bool network_handle_disconnect(uint32_t data, float now);
// The clock (monotonic seconds) of the handling budget and of when packets came
// off the socket; nullptr: the steady clock. Tests drive their own.
void network_set_clock(double (*clock)());
void network_dispatch(const uint8_t* data, size_t length); // one received packet (id byte + payload): count, check, handle
size_t network_min_payload(uint8_t id);                    // the shortest payload the dispatcher passes on
void network_register(uint8_t id, network_handler handler);
void network_stats_reset();                                // zero the history (every connect attempt)
void network_stats_tick(float now, int round_trip_ms);     // opens a new sample when a second has passed
void network_send_state(float now);                        // the local player's changed state, while logged in
void network_sent_forget();                                // the server reset the local player: tool, colour, orientation go again
void network_sent_color(const uint8_t rgb[3]);             // the server now has this block colour (sent, or told to us)
void network_message_show(const char* text, int color, float duration, float now);
void network_message_hide();
bool network_message_visible(float now);

// The client's players this module reads and changes; app/main hands them over at start-up.
void network_attach(player_table& players);
