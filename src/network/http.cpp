#include "network/http.h"

#include "core/dotted_quad.h"
#include "core/log.h"
#include "platform/clock.h"
#include "protocol/transport.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

namespace {

bool lower_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
        if (x != y)
            return false;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// Decimal digits only; false on anything else or on a value that does not fit.
bool parse_decimal(std::string_view s, size_t& out) {
    if (s.empty())
        return false;
    size_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        size_t d = static_cast<size_t>(c - '0');
        if (v > (SIZE_MAX - d) / 10)
            return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Offset of "\r\n" at or after `from` and before `end`, or npos.
size_t find_crlf(const char* data, size_t from, size_t end) {
    for (size_t i = from; i + 1 < end; i++)
        if (data[i] == '\r' && data[i + 1] == '\n')
            return i;
    return std::string_view::npos;
}

// Decodes a chunked body over itself (the output never overtakes the input).
// The chunk data must be whole and the last chunk (size 0) present; trailers
// after it are ignored.
bool decode_chunked(char* data, size_t begin, size_t end, size_t& out_length) {
    size_t read = begin, write = begin;
    for (;;) {
        size_t line_end = find_crlf(data, read, end);
        if (line_end == std::string_view::npos)
            return false;
        size_t size = 0;
        size_t digits = 0;
        size_t p = read;
        for (; p < line_end; p++) {
            int d = hex_digit(data[p]);
            if (d < 0)
                break;
            if (size > (SIZE_MAX >> 4))
                return false;
            size = size << 4 | static_cast<size_t>(d);
            digits++;
        }
        // Only chunk extensions (";name=value") or blanks may follow the size.
        if (digits == 0 || (p < line_end && data[p] != ';' && data[p] != ' ' && data[p] != '\t'))
            return false;
        read = line_end + 2;
        if (size == 0) {
            out_length = write - begin;
            return true;
        }
        if (size > end - read || end - read - size < 2)
            return false;
        std::memmove(data + write, data + read, size);
        write += size;
        read += size;
        if (data[read] != '\r' || data[read + 1] != '\n')
            return false;
        read += 2;
    }
}

void close_socket(http_request& r) {
    if (r.socket != ENET_SOCKET_NULL)
        enet_socket_destroy(r.socket);
    r.socket = ENET_SOCKET_NULL;
}

// `why` is for the caller, who decides whether a failure is worth a line.
int fail(http_request& r, const char* why) {
    r.state = HTTP_FAILED;
    r.error = why;
    close_socket(r);
    return r.state;
}

// The socket and the non-blocking connect to a known address; false: it
// could not even start, with the reason in *why.
bool start_connect(http_request& r, uint32_t host, std::string* why) {
    ENetAddress address{};
    address.host = host;
    address.port = r.port;
    r.socket = enet_socket_create(ENET_SOCKET_TYPE_STREAM);
    if (r.socket == ENET_SOCKET_NULL || enet_socket_set_option(r.socket, ENET_SOCKOPT_NONBLOCK, 1) != 0 ||
        enet_socket_connect(r.socket, &address) != 0) {
        const bool made = r.socket != ENET_SOCKET_NULL;
        close_socket(r);
        *why = made ? "the connection was refused at once" : "no socket";
        return false;
    }
    return true;
}

int finish(http_request& r) {
    http_response res;
    if (!http_parse_response(r.buffer.data(), r.buffer_length, res))
        return fail(r, r.buffer_length ? "the answer could not be read" : "the server closed without answering");
    r.status = res.status;
    r.status_text = std::move(res.status_text);
    r.content_type = std::move(res.content_type);
    r.body = r.buffer.data() + res.body_offset;
    r.body_length = static_cast<int>(res.body_length);
    r.state = res.status < 300 ? HTTP_SUCCESS : HTTP_FAILED;
    if (r.state == HTTP_FAILED)
        r.error = "the server answered " + std::to_string(r.status) + (r.status_text.empty() ? "" : " ") +
                  r.status_text.substr(0, 64);
    close_socket(r);
    return r.state;
}

}  // namespace

double http_clock() { return clock_seconds(); }

bool http_parse_url(const char* url, http_url& out) {
    if (!url || std::strncmp(url, "http://", 7) != 0)
        return false;
    std::string_view rest(url + 7);
    // The URL goes into the request line: blanks or control bytes would split it.
    for (char c : rest)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F)
            return false;
    // The host ends at the first ':' or '/', whichever comes first, so that a
    // colon inside the path is not taken for a port.
    size_t host_end = rest.find_first_of(":/");
    std::string_view host = rest.substr(0, host_end);
    if (host.empty() || host.size() > HTTP_HOST_MAX)
        return false;
    std::string_view port = "80";
    size_t path_begin = host_end;
    if (host_end != std::string_view::npos && rest[host_end] == ':') {
        size_t port_end = rest.find('/', host_end + 1);
        port = rest.substr(host_end + 1, port_end == std::string_view::npos ? std::string_view::npos
                                                                             : port_end - host_end - 1);
        if (port.empty() || port.size() > HTTP_PORT_MAX)
            return false;
        path_begin = port_end;
    }
    out.host.assign(host);
    out.port.assign(port);
    // A request line needs a path; an empty one would make "GET  HTTP/1.0".
    out.path = path_begin == std::string_view::npos ? std::string("/") : std::string(rest.substr(path_begin));
    return true;
}

std::string http_request_text(const http_url& url) {
    std::string text = "GET " + url.path + " HTTP/1.0\r\nHost: " + url.host;
    if (url.port != "80")
        text += ":" + url.port;
    text += "\r\n\r\n";
    return text;
}

bool http_parse_response(char* data, size_t length, http_response& out) {
    size_t header_end = std::string_view::npos;
    for (size_t i = 0; i + 3 < length; i++) {
        if (data[i] == '\r' && data[i + 1] == '\n' && data[i + 2] == '\r' && data[i + 3] == '\n') {
            header_end = i;
            break;
        }
    }
    if (header_end == std::string_view::npos)
        return false;
    size_t line_end = find_crlf(data, 0, header_end + 2);
    std::string_view status_line(data, line_end);
    if (status_line.substr(0, 5) != "HTTP/")
        return false;
    size_t blank = status_line.find(' ');
    if (blank == std::string_view::npos)
        return false;
    std::string_view after = status_line.substr(blank + 1);
    if (after.size() < 3 || (after.size() > 3 && after[3] != ' '))
        return false;
    size_t code = 0;
    if (!parse_decimal(after.substr(0, 3), code))
        return false;
    http_response res;
    res.status = static_cast<int>(code);
    if (after.size() > 4)
        res.status_text.assign(after.substr(4, HTTP_STATUS_TEXT_MAX));

    bool chunked = false;
    bool have_length = false;
    size_t content_length = 0;
    size_t pos = line_end + 2;
    while (pos < header_end + 2) {
        size_t e = find_crlf(data, pos, header_end + 2);
        std::string_view line(data + pos, e - pos);
        pos = e + 2;
        size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string_view name = line.substr(0, colon);
        std::string_view value = trim(line.substr(colon + 1));
        if (lower_equal(name, "content-type")) {
            res.content_type.assign(value.substr(0, HTTP_CONTENT_TYPE_MAX));
        } else if (lower_equal(name, "content-length")) {
            size_t n = 0;
            // Two different lengths leave no way to tell where the body ends.
            if (!parse_decimal(value, n) || (have_length && n != content_length))
                return false;
            have_length = true;
            content_length = n;
        } else if (lower_equal(name, "transfer-encoding")) {
            size_t comma = value.rfind(',');
            std::string_view last = trim(comma == std::string_view::npos ? value : value.substr(comma + 1));
            if (!lower_equal(last, "chunked"))
                return false;  // a coding we cannot undo
            chunked = true;
        }
    }

    res.body_offset = header_end + 4;
    size_t received = length - res.body_offset;
    if (chunked) {
        if (!decode_chunked(data, res.body_offset, length, res.body_length))
            return false;
    } else if (have_length) {
        // Fewer bytes than announced is a cut answer, not a success.
        if (received < content_length)
            return false;
        res.body_length = content_length;
    } else {
        res.body_length = received;
    }
    data[res.body_offset + res.body_length] = '\0';
    out = std::move(res);
    return true;
}

std::unique_ptr<http_request> http_get(const char* url, std::string* why) {
    auto refuse = [&](std::string text) {
        if (why)
            *why = std::move(text);
        return nullptr;
    };
    http_url parts;
    if (!http_parse_url(url, parts))
        return refuse("not an http:// address");
    size_t port = 0;
    if (!parse_decimal(parts.port, port) || port > 65535)
        return refuse("not a port: " + parts.port);
    // Each request holds the socket library once (on Windows its start-up
    // counts); http_free gives it back.
    if (enet_initialize() != 0)
        return refuse("no socket library");
    std::unique_ptr<http_request> r;
    try {
        r = std::make_unique<http_request>();
        r->buffer.resize(HTTP_BUFFER_INITIAL);
        r->request = http_request_text(parts);
        r->host = parts.host.substr(0, 64);
    } catch (const std::bad_alloc&) {
        LOG_FATAL_ALLOC("http_get");
    }
    r->port = static_cast<uint16_t>(port);
    r->started = http_clock();
    uint32_t host = 0;
    if (!dotted_quad_parse(parts.host.c_str(), host)) {
        // A name: looked up on a helper, the connect starts once it is known.
        r->lookup = resolve_replies_create();
        resolve_ask(resolve_lane::HOSTS, parts.host.c_str(), 0, r->lookup);
        return r;
    }
    std::string failed;
    if (!start_connect(*r, host, &failed)) {
        enet_deinitialize();
        return refuse(failed);
    }
    return r;
}

int http_process(http_request& r) {
    if (r.state != HTTP_IN_PROGRESS)
        return r.state;
    double elapsed = http_clock() - r.started;
    if (elapsed > r.total_timeout || (r.connecting && elapsed > r.connect_timeout)) {
        const char* why = r.lookup       ? "the name lookup did not end in time"
                          : r.connecting ? "no connection in time"
                                         : "no whole answer in time";
        r.lookup.reset();  // a late answer goes nowhere
        return fail(r, why);
    }
    if (r.lookup) {
        resolve_answer answer;
        if (!channel_try_take(*r.lookup, answer))
            return r.state;
        r.lookup.reset();
        if (!answer.found)
            return fail(r, ("cannot resolve " + r.host).c_str());
        std::string failed;
        if (!start_connect(r, answer.host, &failed))
            return fail(r, failed.c_str());
        return r.state;
    }
    if (r.connecting) {
        // A failed connect is writable on POSIX but only exceptional on
        // Windows; the pending error tells on both, so it is asked every step.
        // Refused or unreachable: it will not get better.
        int error = 0;
        if (enet_socket_get_option(r.socket, ENET_SOCKOPT_ERROR, &error) != 0 || error != 0)
            return fail(r, "the connection was refused or the host is unreachable");
        enet_uint32 condition = ENET_SOCKET_WAIT_SEND;
        if (enet_socket_wait(r.socket, &condition, 0) != 0 || !(condition & ENET_SOCKET_WAIT_SEND))
            return r.state;
        if (enet_socket_get_option(r.socket, ENET_SOCKOPT_ERROR, &error) != 0 || error != 0)
            return fail(r, "the connection was refused or the host is unreachable");
        r.connecting = false;
    }
    if (!r.request_sent) {
        // A send may take only part of the text; the rest goes in later steps.
        size_t total = r.request.size() + r.extra.size();
        while (r.sent < total) {
            const char* from;
            size_t n;
            if (r.sent < r.request.size()) {
                from = r.request.data() + r.sent;
                n = r.request.size() - r.sent;
            } else {
                from = reinterpret_cast<const char*>(r.extra.data()) + (r.sent - r.request.size());
                n = total - r.sent;
            }
            ENetBuffer piece;
            piece.data = const_cast<char*>(from);
            piece.dataLength = n;
            int k = enet_socket_send(r.socket, nullptr, &piece, 1);
            if (k < 0)
                return fail(r, "the connection broke while sending");
            if (k == 0)
                return r.state;  // the socket's buffer is full: the rest next step
            r.sent += static_cast<size_t>(k);
        }
        r.request_sent = true;
        return r.state;
    }
    for (;;) {
        // One byte past the cap is read so that an answer that is too long is noticed.
        size_t want = std::min(HTTP_RECEIVE_CHUNK, HTTP_RESPONSE_MAX + 1 - r.buffer_length);
        size_t need = r.buffer_length + want + 1;  // + the body's terminator
        if (need > r.buffer.size()) {
            try {
                r.buffer.resize(std::max(r.buffer.size() * 2, need));
            } catch (const std::bad_alloc&) {
                LOG_FATAL_ALLOC("http_process");
            }
        }
        // A receive of nothing means either "nothing yet" or "closed": only a
        // readable socket that gives nothing has been closed by the server.
        if (!transport_readable(r.socket))
            return r.state;
        ENetBuffer room;
        room.data = r.buffer.data() + r.buffer_length;
        room.dataLength = want;
        int k = enet_socket_receive(r.socket, nullptr, &room, 1);
        if (k < 0)
            return fail(r, "the connection broke while receiving");
        if (k == 0)
            return finish(r);
        r.buffer_length += static_cast<size_t>(k);
        if (r.buffer_length > HTTP_RESPONSE_MAX)
            return fail(r, "the answer is too long");
    }
}

void http_free(std::unique_ptr<http_request>& request) {
    if (!request)
        return;
    close_socket(*request);
    request.reset();
    enet_deinitialize();
}
