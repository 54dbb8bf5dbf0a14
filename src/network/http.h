// A small non-blocking HTTP/1.0 GET client: one TCP connection per fetch,
// advanced one step per frame without ever waiting (a host name is looked up
// on a resolver helper, the connect is non-blocking), and the bounded parser
// of the answer (status line, headers, body; chunked bodies are decoded, a
// short body against its Content-Length is a failure). Everything a server
// sends is outside input.
//
// Threads: any single thread per request (the browser drives its fetches from
// the main thread). http_parse_response touches no global state.
//
// Tunables: the buffer sizes, the response cap and the two timeouts below; a
// request's own timeouts may be lowered after http_get (tests do).
#pragma once

#include "network/resolve.h"

#include <enet/enet.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline constexpr size_t HTTP_BUFFER_INITIAL = 65536;          // receive buffer at start
inline constexpr size_t HTTP_RECEIVE_CHUNK = 4096;            // bytes per receive call
inline constexpr size_t HTTP_RESPONSE_MAX = 16u * 1024 * 1024; // a longer answer fails
inline constexpr size_t HTTP_STATUS_TEXT_MAX = 1023;          // characters kept
inline constexpr size_t HTTP_CONTENT_TYPE_MAX = 255;          // characters kept
inline constexpr size_t HTTP_HOST_MAX = 255;                  // longer hosts are refused
inline constexpr size_t HTTP_PORT_MAX = 15;                   // longer port texts are refused
inline constexpr float HTTP_CONNECT_TIMEOUT = 10.0f;          // seconds until the connection must stand (lookup included)
inline constexpr float HTTP_TOTAL_TIMEOUT = 60.0f;            // seconds until the whole answer must be in

inline constexpr int HTTP_IN_PROGRESS = 0;
inline constexpr int HTTP_SUCCESS = 1;  // status below 300
inline constexpr int HTTP_FAILED = 2;

// What the parser makes of a complete answer.
struct http_response {
    int status = 0;            // three-digit code
    std::string status_text;   // after the code, up to CR LF
    std::string content_type;  // "Content-Type" value, empty when absent
    size_t body_offset = 0;    // into the parsed bytes
    size_t body_length = 0;
};

struct http_request {
    int state = HTTP_IN_PROGRESS;  // HTTP_*
    int status = 0;
    std::string status_text;
    std::string content_type;
    const char* body = nullptr;    // inside buffer, NUL-terminated; nullptr until finished
    int body_length = 0;
    ENetSocket socket = ENET_SOCKET_NULL;
    std::shared_ptr<resolve_replies> lookup;  // while the host's name is being looked up
    std::string host;              // the URL's host, for the reason of a lookup that fails
    uint16_t port = 0;
    bool connecting = true;
    bool request_sent = false;
    std::string request;           // the request text
    std::vector<uint8_t> extra;    // sent right after the request; the client leaves it empty
    size_t sent = 0;               // bytes of request + extra already sent
    std::vector<char> buffer;      // receive buffer; its size is the capacity
    size_t buffer_length = 0;      // bytes received
    double started = 0;            // http_clock() at http_get
    float connect_timeout = HTTP_CONNECT_TIMEOUT;
    float total_timeout = HTTP_TOTAL_TIMEOUT;
    std::string error;             // why the state is HTTP_FAILED, for the caller's log
};

// URL pieces as http_get reads them.
struct http_url {
    std::string host;
    std::string port;  // "80" when none is given
    std::string path;  // from the '/', "/" when the URL has none
};

// nullptr: bad URL, socket or connect error, with the reason in *why; a name
// that does not resolve fails in a later http_process. Neither this nor
// http_process logs: a browser left open without a network would write the
// same line every retry.
std::unique_ptr<http_request> http_get(const char* url, std::string* why = nullptr);
int http_process(http_request& request);                   // one non-blocking step; returns the state
void http_free(std::unique_ptr<http_request>& request);    // closes the socket, frees everything; nullptr after

bool http_parse_url(const char* url, http_url& out);                // false: not "http://", host or port too long
std::string http_request_text(const http_url& url);                 // "GET path HTTP/1.0" with the Host header
// Parses a whole answer in place (a chunked body is decoded over itself). The
// body gets a terminator at data[body_offset + body_length], so `data` needs
// one byte of room after `length`. False: no header end, bad status line or a
// damaged or short body.
bool http_parse_response(char* data, size_t length, http_response& out);
double http_clock();  // monotonic seconds
