// HTTP answers over hostile bytes: the parser must stay inside the buffer, put
// the body (decoded in place when chunked) inside what was received, and keep
// its texts within their limits. The same bytes as a URL must never give a
// request text with more lines than the request line and the Host header.
#include "network/http.h"
#include "core/log.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        log_set_level(LOG_LEVEL_ERROR);
        return true;
    }();
    (void)quiet;
    std::vector<char> bytes(data, data + size);
    bytes.push_back('\x7f');  // the terminator's byte of room
    http_response r;
    if (http_parse_response(bytes.data(), size, r)) {
        if (r.body_offset > size || r.body_length > size - r.body_offset || bytes[r.body_offset + r.body_length] != 0 ||
            r.status < 0 || r.status > 999 || r.status_text.size() > HTTP_STATUS_TEXT_MAX ||
            r.content_type.size() > HTTP_CONTENT_TYPE_MAX)
            abort();
    }
    std::string url(reinterpret_cast<const char*>(data), size);  // cut at the first zero, as a C text is
    http_url u;
    if (http_parse_url(url.c_str(), u)) {
        std::string req = http_request_text(u);
        size_t lines = 0;
        for (size_t p = req.find("\r\n"); p != std::string::npos; p = req.find("\r\n", p + 2))
            lines++;
        if (lines != 3 || u.host.size() > HTTP_HOST_MAX || u.port.size() > HTTP_PORT_MAX)
            abort();
    }
    return 0;
}
