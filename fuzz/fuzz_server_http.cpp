// What the local server answers on its discovery sockets, without the
// sockets: an HTTP request arriving in pieces (byte 0 odd; byte 1 picks the
// piece size) or a datagram on the LAN port (byte 0 even). The request is
// held to its cap, the answer always a whole HTTP/1.0 response whose
// Content-Length is its body, 200 only for the two list paths, and every list
// or LAN answer reads back in the client as one entry.
#include "core/log.h"
#include "server.h"
#include "server_net.h"
#include "network/serverlist.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int GAME_PORT = 32887;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_server_http: %s\n", what);
    std::abort();
}

ServerState& server() {
    static std::unique_ptr<ServerState> s;
    if (!s) {
        log_set_level(LOG_LEVEL_FATAL);
        s = std::make_unique<ServerState>();
        std::vector<uint8_t> vxl;
        for (int i = 0; i < 512 * 512; i++)
            vxl.insert(vxl.end(), {0, 40, 40, 0, 0x99, 0x66, 0x33, 0x7F});
        ServerConfig cfg;
        std::string error;
        if (!server_init_bytes(*s, cfg, vxl, error))
            std::abort();
    }
    return *s;
}

void check_http(const ServerState& s, const uint8_t* data, size_t size) {
    const size_t piece = size > 0 ? size_t{data[0]} + 1 : 1;
    std::string request;
    bool done = false;
    for (size_t at = 1; at < size && !done; at += piece)
        done = server_http_take(request, reinterpret_cast<const char*>(data + at), std::min(piece, size - at));
    if (request.size() > SERVER_HTTP_REQUEST_MAX)
        fail("request past its cap");
    const std::string reply = server_http_reply(s, GAME_PORT, request);
    const size_t head_end = reply.find("\r\n\r\n");
    if (head_end == std::string::npos)
        fail("answer without its blank line");
    const std::string body = reply.substr(head_end + 4);
    if (reply.find("Content-Length: " + std::to_string(body.size()) + "\r\n") >= head_end)
        fail("Content-Length is not the body's length");
    const bool listed = request.rfind("GET / ", 0) == 0 || request.rfind("GET /serverlist.json ", 0) == 0;
    if (reply.rfind(listed ? "HTTP/1.0 200 OK\r\n" : "HTTP/1.0 404 Not Found\r\n", 0) != 0)
        fail("wrong status for the path");
    if (listed) {
        std::vector<server_entry> list;
        serverlist_parse(body, list);
        if (list.size() != 1)
            fail("the server list does not read back as one entry");
    }
}

void check_lan(const ServerState& s, const uint8_t* data, size_t size) {
    const std::string reply = server_lan_reply(s, std::span<const uint8_t>(data, size));
    const bool hello = size >= 8 && std::memcmp(data, "HELLOLAN", 8) == 0;
    if (reply.empty() == hello)
        fail("answered the wrong datagram");
    server_entry e;
    if (hello && !serverlist_parse_lan(reply, 0x0100007Fu, GAME_PORT, 5, e))
        fail("the LAN answer does not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const ServerState& s = server();
    if (data[0] & 1)
        check_http(s, data + 1, size - 1);
    else
        check_lan(s, data + 1, size - 1);
    return 0;
}
