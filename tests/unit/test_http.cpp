// The HTTP client's pure halves: URL pieces and the request text, and the
// parser of whole answers (hostile ones included). No sockets.
#include "network/http.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One row of the URL table. The text in url goes to http_parse_url and ok is the verdict expected
// from it; request is compared only for accepted rows, so refused rows leave it null.
struct url_case {
    const char* url;
    bool ok;
    const char* request;  // expected request text when ok
};

TEST(HttpUrl, RequestTextFromUrl) {
    // The two hosts sit on either side of the length limit: 255 characters must parse and 256 must
    // be refused. They are named locals because the table stores only c_str() pointers, which have
    // to stay valid until the loop ends.
    const std::string long_host(256, 'h');
    const std::string max_host(255, 'h');
    const std::string long_host_url = "http://" + long_host + "/x";
    const std::string max_host_url = "http://" + max_host + "/x";
    const std::string max_host_request = "GET /x HTTP/1.0\r\nHost: " + max_host + "\r\n\r\n";
    const url_case cases[] = {
        {"http://h:8080/x", true, "GET /x HTTP/1.0\r\nHost: h:8080\r\n\r\n"},
        {"http://h:80/x", true, "GET /x HTTP/1.0\r\nHost: h\r\n\r\n"},
        {"http://h/x", true, "GET /x HTTP/1.0\r\nHost: h\r\n\r\n"},
        {"http://127.0.0.1:5/serverlist.json", true, "GET /serverlist.json HTTP/1.0\r\nHost: 127.0.0.1:5\r\n\r\n"},
        {"http://h", true, "GET / HTTP/1.0\r\nHost: h\r\n\r\n"},                  // no path: "/"
        {"http://h:81", true, "GET / HTTP/1.0\r\nHost: h:81\r\n\r\n"},
        {"http://h/a:b", true, "GET /a:b HTTP/1.0\r\nHost: h\r\n\r\n"},           // a colon in the path is no port
        {max_host_url.c_str(), true, max_host_request.c_str()},
        {long_host_url.c_str(), false, nullptr},
        {"http://h:1234567890123456/x", false, nullptr},                          // port text of 16 characters
        {"http://h:/x", false, nullptr},
        {"https://h/x", false, nullptr},
        {"ftp://h/x", false, nullptr},
        {"http:///x", false, nullptr},
        {"http://h/x y", false, nullptr},                                         // would split the request line
        {"http://h/x\r\nEvil: 1", false, nullptr},
        {"", false, nullptr},
    };
    for (const url_case& c : cases) {
        http_url u;
        bool ok = http_parse_url(c.url, u);
        EXPECT_EQ(ok, c.ok) << c.url;
        // Both flags are tested because a wrongly accepted row has a null request, and comparing a
        // std::string with a null pointer is undefined. The mismatch itself is already reported by
        // the line above.
        if (ok && c.ok) {
            EXPECT_EQ(http_request_text(u), c.request) << c.url;
        }
    }
    // A null pointer has to be refused through the return value, just like the empty string in the
    // table.
    http_url u;
    EXPECT_FALSE(http_parse_url(nullptr, u));
}

// One answer and what the parser should make of it. The bytes and body are std::string because a
// body may contain NUL, which would end a C string early. A null status_text means the text is not
// compared.
struct response_case {
    const char* name;
    std::string bytes;
    bool ok;
    int status;
    const char* status_text;
    const char* content_type;
    std::string body;
};

// Runs the parser on a writable copy that is one byte longer than the length it is told. The body
// comes back as an offset and a length into that copy, so it is copied out here, before the buffer
// goes away, and only on success.
bool parse(const std::string& bytes, http_response& out, std::string& body) {
    std::vector<char> data(bytes.begin(), bytes.end());
    data.push_back('#');  // the terminator's byte of room; must be overwritten
    bool ok = http_parse_response(data.data(), bytes.size(), out);
    if (ok) {
        body.assign(data.data() + out.body_offset, out.body_length);
        // The terminator must stand right after the body, wherever that ends. For a body that runs
        // to the end it replaces the '#'; when a Content-Length of 2 cuts "abcdef", it falls
        // inside the answer's own bytes.
        EXPECT_EQ(data[out.body_offset + out.body_length], '\0');
    }
    return ok;
}

TEST(HttpResponse, ParsesStatusHeadersAndBody) {
    const std::string long_text(2000, 'r');
    // The body with a NUL needs its length spelled out: 15 bytes of status line, 4 of line ends
    // and 8 of body make 27. In the chunked row, sizes are hexadecimal and the text after ';' is
    // ignored, so "A;x=y" announces 10 bytes and the joined body has 3 + 10 = 13.
    const response_case cases[] = {
        {"plain", "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n[1]", true, 200, "OK",
         "application/json", "[1]"},
        {"no headers", "HTTP/1.0 204 No Content\r\n\r\n", true, 204, "No Content", "", ""},
        {"not found keeps its body", "HTTP/1.1 404 Not Found\r\n\r\nmissing", true, 404, "Not Found", "",
         "missing"},
        {"header case and blanks", "HTTP/1.0 200 OK\r\ncontent-TYPE:   text/plain \r\n\r\nv", true, 200, "OK",
         "text/plain", "v"},
        {"no reason phrase", "HTTP/1.0 200\r\n\r\nb", true, 200, "", "", "b"},
        {"body with NUL and CRLF", std::string("HTTP/1.0 200 OK\r\n\r\na\0b\r\n\r\nc", 27), true, 200, "OK", "",
         std::string("a\0b\r\n\r\nc", 8)},
        {"content length cuts the rest", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nabcdef", true, 200, "OK", "",
         "ab"},
        {"content length exact", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc", true, 200, "OK", "", "abc"},
        {"repeated equal lengths", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nab", true, 200,
         "OK", "", "a"},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nA;x=y\r\n0123456789\r\n0\r\n\r\n",
         true, 200, "OK", "", "abc0123456789"},
        {"chunked with trailer", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n1\r\nz\r\n0\r\nX: 1\r\n\r\n",
         true, 200, "OK", "", "z"},
        {"status text is cut", "HTTP/1.0 200 " + long_text + "\r\n\r\n", true, 200, nullptr, "", ""},
        // Failures.
        {"no header end", "HTTP/1.0 200 OK\r\nContent-Type: x\r\n", false, 0, nullptr, nullptr, ""},
        {"empty", "", false, 0, nullptr, nullptr, ""},
        {"only the blank line", "\r\n\r\n", false, 0, nullptr, nullptr, ""},
        {"not http", "SSH-2.0 200 OK\r\n\r\n", false, 0, nullptr, nullptr, ""},
        {"no code", "HTTP/1.0\r\n\r\n", false, 0, nullptr, nullptr, ""},
        {"short code", "HTTP/1.0 20 OK\r\n\r\n", false, 0, nullptr, nullptr, ""},
        {"long code", "HTTP/1.0 2000 OK\r\n\r\n", false, 0, nullptr, nullptr, ""},
        {"letters in code", "HTTP/1.0 2x0 OK\r\n\r\n", false, 0, nullptr, nullptr, ""},
        {"body shorter than announced", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nabc", false, 0, nullptr,
         nullptr, ""},
        {"bad length", "HTTP/1.0 200 OK\r\nContent-Length: -1\r\n\r\nabc", false, 0, nullptr, nullptr, ""},
        {"huge length", "HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n", false, 0, nullptr,
         nullptr, ""},
        {"two different lengths", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", false, 0,
         nullptr, nullptr, ""},
        {"unknown coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nxx", false, 0, nullptr, nullptr, ""},
        {"chunk longer than the data", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nff\r\nabc\r\n0\r\n\r\n",
         false, 0, nullptr, nullptr, ""},
        {"chunk without its CRLF", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcX\r\n0\r\n\r\n",
         false, 0, nullptr, nullptr, ""},
        {"no last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", false, 0, nullptr,
         nullptr, ""},
        {"chunk size overflow",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nfffffffffffffffffffff\r\nabc\r\n0\r\n\r\n", false, 0,
         nullptr, nullptr, ""},
        {"chunk size not hex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", false,
         0, nullptr, nullptr, ""},
    };
    for (const response_case& c : cases) {
        http_response r;
        std::string body;
        bool ok = parse(c.bytes, r, body);
        // A wrong verdict ends the test here, since the fields read below have no meaning for it.
        ASSERT_EQ(ok, c.ok) << c.name;
        if (!ok)
            continue;
        EXPECT_EQ(r.status, c.status) << c.name;
        // Skipped for the row with the 2000-character text; the length that is kept is checked in
        // the next test.
        if (c.status_text) {
            EXPECT_EQ(r.status_text, c.status_text) << c.name;
        }
        EXPECT_EQ(r.content_type, c.content_type) << c.name;
        EXPECT_EQ(body, c.body) << c.name;
    }
}

TEST(HttpResponse, KeepsTextsWithinTheirLimits) {
    const std::string type(1000, 't');
    http_response r;
    std::string body;
    // Both texts are overlong in the same answer, so the header after a cut status text must still
    // be found. The sizes must equal the limits: the texts are cut there, not dropped.
    ASSERT_TRUE(parse("HTTP/1.0 200 " + std::string(5000, 's') + "\r\nContent-Type: " + type + "\r\n\r\n", r, body));
    EXPECT_EQ(r.status_text.size(), HTTP_STATUS_TEXT_MAX);
    EXPECT_EQ(r.content_type.size(), HTTP_CONTENT_TYPE_MAX);
}

}  // namespace
