// Server list data: the readers of the list, LAN answers, news and version
// (hostile, oversized and wrong-typed fields included), Base64, the list
// orders and filter, the flag icons and the workers' callback.
#include "network/serverlist.h"

#include "core/config.h"
#include "log_capture.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds a list row for the tests. Text that is too long is cut to its field and still ends in a
// zero byte, since snprintf gets the field's size. The capacity is fixed at 32, and a ping of -1
// stands for a server that has not answered.
server_entry entry(const char* name, int players, int ping, const char* country = "DE", const char* map = "",
                   const char* mode = "", const char* id = "") {
    server_entry e{};
    std::snprintf(e.name, sizeof e.name, "%s", name);
    std::snprintf(e.map, sizeof e.map, "%s", map);
    std::snprintf(e.gamemode, sizeof e.gamemode, "%s", mode);
    std::snprintf(e.identifier, sizeof e.identifier, "%s", id);
    std::snprintf(e.country, sizeof e.country, "%s", country);
    e.players_current = players;
    e.players_max = 32;
    e.ping = ping;
    return e;
}

// Joins the row names, each followed by a space, so that one comparison checks a whole order.
// Expected strings therefore end in a space, as in "lan two one ".
std::string names(const std::vector<server_entry>& list) {
    std::string out;
    for (const server_entry& e : list)
        out += std::string(e.name) + " ";
    return out;
}

// Encodes standard Base64 with padding, to make picture texts for the news tests without relying
// on the decoder under test.
std::string base64(const std::vector<unsigned char>& bytes) {
    static const char* A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // The bound adds to i instead of subtracting from size(), which is unsigned and would wrap for
    // fewer than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        // Three bytes become one 24-bit number, read off as four groups of six bits. "Man" is
        // 0x4D616E, which gives the indices 19, 22, 5 and 46, so "TWFu". The top group needs no
        // mask because nothing lies above bit 23.
        unsigned v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        out += {A[v >> 18], A[v >> 12 & 63], A[v >> 6 & 63], A[v & 63]};
    }
    // One byte left fills two characters, the second with four zero bits at its end: "M" becomes
    // "TQ==".
    if (bytes.size() - i == 1) {
        unsigned v = bytes[i] << 16;
        out += {A[v >> 18], A[v >> 12 & 63], '=', '='};
    } else if (bytes.size() - i == 2) {
        // Two bytes left fill three characters, the third with two zero bits at its end: "Ma"
        // becomes "TWE=".
        unsigned v = bytes[i] << 16 | bytes[i + 1] << 8;
        out += {A[v >> 18], A[v >> 12 & 63], A[v >> 6 & 63], '='};
    }
    return out;
}

// Makes a w x h picture of one opaque colour, with red at r and green and blue at 0, as a Base64
// PNG. A test can then recognise the decoded pixels by their first and fourth byte.
std::string png_base64(unsigned w, unsigned h, unsigned char r) {
    // The cast comes first so that the product is computed in size_t and not in unsigned.
    std::vector<unsigned char> rgba(size_t(w) * h * 4, 0);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = r;
        rgba[i + 3] = 255;
    }
    std::vector<unsigned char> png;
    EXPECT_EQ(lodepng::encode(png, rgba, w, h), 0u);
    return base64(png);
}

// ---- server list ---------------------------------------------------------------

TEST(ServerlistParse, ReadsEveryFieldWithItsBounds) {
    // Seven of the eleven elements are objects. The four others (7, "text", null, [1]) stand
    // between the second and third object, so the indices below count objects: list[3] is "neg",
    // list[4] "huge", list[5] "frac" and list[6] "fits".
    const std::string body =
        "\xEF\xBB\xBF[{\"players_current\": 3.9, \"players_max\": 32, \"name\": \"" + std::string(40, 'n') +
        "\", \"map\": \"" + std::string(30, 'm') + "\", \"game_mode\": \"territory\", \"identifier\": \"vxw://" +
        std::string(40, '1') + "\", \"country\": \"DEUT\"},"
        " {\"name\": \"bare\"},"
        " 7, \"text\", null, [1],"
        " {\"players_current\": \"9\", \"players_max\": true, \"name\": 5, \"map\": null, \"game_mode\": [\"x\"],"
        "  \"identifier\": {}, \"country\": 12},"
        " {\"players_current\": -1, \"players_max\": 1e300, \"name\": \"neg\"},"
        " {\"players_current\": 1e300, \"players_max\": -1e300, \"name\": \"huge\"},"
        " {\"players_current\": -2.5, \"name\": \"frac\"},"
        " {\"name\": \"fits\", \"identifier\": \"vxw://" + std::string(25, '2') + "\"}]";
    std::vector<server_entry> list;
    int total = serverlist_parse(body, list);
    ASSERT_EQ(list.size(), 7u);  // non-objects skipped
    const server_entry& a = list[0];
    // Fractions are cut toward zero: 3.9 reads as 3, and further down -2.5 reads as -2 where
    // rounding down would give -3.
    EXPECT_EQ(a.players_current, 3);
    EXPECT_EQ(a.players_max, 32);
    // Text for display is shortened and kept, 40 characters to 31 here. The identifier is treated
    // differently below, because a shortened address is a different address.
    EXPECT_EQ(std::string(a.name), std::string(31, 'n'));
    EXPECT_EQ(std::string(a.map), std::string(20, 'm'));
    EXPECT_STREQ(a.gamemode, "territo");  // 7 characters
    EXPECT_STREQ(a.identifier, "");  // too long: cut, it would name another host
    EXPECT_STREQ(a.country, "DEU");
    // The list carries no ping, so a parsed row starts at -1 until an answer comes in.
    EXPECT_EQ(a.ping, -1);

    const server_entry& bare = list[1];
    EXPECT_STREQ(bare.name, "bare");
    EXPECT_STREQ(bare.map, "");
    EXPECT_EQ(bare.players_current, 0);
    EXPECT_EQ(bare.players_max, 0);

    const server_entry& typed = list[2];  // every field of the wrong type reads as absent
    EXPECT_EQ(typed.players_current, 0);
    EXPECT_EQ(typed.players_max, 0);
    EXPECT_STREQ(typed.name, "");
    EXPECT_STREQ(typed.map, "");
    EXPECT_STREQ(typed.gamemode, "");
    EXPECT_STREQ(typed.identifier, "");
    EXPECT_STREQ(typed.country, "");

    // A negative count is kept as it stands. Numbers beyond the range of int, such as 1e300,
    // become the nearest limit, as converting them directly would be undefined behaviour.
    EXPECT_EQ(list[3].players_current, -1);
    EXPECT_EQ(list[3].players_max, INT_MAX);
    EXPECT_EQ(list[4].players_current, INT_MAX);
    EXPECT_EQ(list[4].players_max, INT_MIN);
    EXPECT_EQ(list[5].players_current, -2);
    EXPECT_EQ(std::string(list[6].identifier), "vxw://" + std::string(25, '2'));  // the longest that fits
    // 3 + INT_MAX saturates; the negative counts add nothing.
    EXPECT_EQ(total, INT_MAX);
}

// A document that is cut short yields no rows at all, even when a complete object comes before the
// break. The last body, "[]", is a proper array and gives the same empty result.
TEST(ServerlistParse, AnythingButAnArrayIsAnEmptyList) {
    const char* bodies[] = {"{\"name\": \"x\"}", "", "[", "not json", "[{\"name\": \"x\"}", "\xEF\xBB", "42",
                            "\"[]\"", "[]"};
    for (const char* body : bodies) {
        // The vector starts with an old row, so a parser that returned early without clearing its
        // output would fail here.
        std::vector<server_entry> list = {entry("old", 1, 1)};
        EXPECT_EQ(serverlist_parse(body, list), 0) << body;
        EXPECT_TRUE(list.empty()) << body;
    }
}

// Goes ten entries past the cap to see what becomes of the surplus.
TEST(ServerlistParse, TotalAndEntryCap) {
    std::string body = "[";
    for (size_t i = 0; i < SERVERLIST_MAX_ENTRIES + 10; i++)
        body += std::string(i ? "," : "") + "{\"players_current\": 2}";
    body += "]";
    std::vector<server_entry> list;
    size_t left_out = 0;
    // The total covers the kept rows alone: the ten left out would have added 20 more players.
    EXPECT_EQ(serverlist_parse(body, list, &left_out), int(2 * SERVERLIST_MAX_ENTRIES));
    EXPECT_EQ(list.size(), SERVERLIST_MAX_ENTRIES);
    EXPECT_EQ(left_out, 10u) << "the rest is counted, so the browser can say so";
}

// ---- LAN answers ---------------------------------------------------------------------

TEST(ServerlistLan, AnswerBecomesLanEntry) {
    const uint8_t octets[4] = {192, 168, 1, 20};
    uint32_t host;
    // The address is copied byte by byte, so the octets lie in memory in network order whatever
    // the machine's byte order. serverlist_parse_lan expects the host in this form.
    std::memcpy(&host, octets, 4);
    server_entry e{};
    // The answer claims a country and an identifier of its own; both must be replaced, by "LAN"
    // and by the sender's address. The arguments after the text are host, port and ping.
    ASSERT_TRUE(serverlist_parse_lan("\xEF\xBB\xBF{\"name\":\"Home\",\"game_mode\":\"ctf\",\"map\":\"hills\","
                                     "\"players_current\":2,\"players_max\":16,\"country\":\"US\","
                                     "\"identifier\":\"vxw://1.2.3.4:5\"}",
                                     host, 32887, 12, e));
    // The sender's address, dotted as a player types it (the answer's own identifier is not trusted).
    EXPECT_STREQ(e.identifier, "vxw://192.168.1.20:32887");
    EXPECT_STREQ(e.country, "LAN");
    EXPECT_STREQ(e.name, "Home");
    EXPECT_STREQ(e.gamemode, "ctf");
    EXPECT_STREQ(e.map, "hills");
    EXPECT_EQ(e.players_current, 2);
    EXPECT_EQ(e.players_max, 16);
    EXPECT_EQ(e.ping, 12);

    // Some of these are valid JSON, such as [1], null and "x", but an answer has to be an object.
    const char* rejected[] = {"[1]", "", "{", "HI", "null", "\"x\""};
    for (const char* d : rejected)
        EXPECT_FALSE(serverlist_parse_lan(d, host, 1, 0, e)) << d;
    // An empty object is enough for an answer. The same entry is reused, so the empty name also
    // shows that "Home" from the first answer does not linger.
    ASSERT_TRUE(serverlist_parse_lan("{}", 0xFFFFFFFFu, 65535, 0, e));
    EXPECT_STREQ(e.identifier, "vxw://255.255.255.255:65535");  // the longest one still fits
    EXPECT_STREQ(e.name, "");
}

// ---- news ------------------------------------------------------------------------------

TEST(ServerlistNews, ItemsWithPictures) {
    // Four objects and a stray 5. The first is well formed, the second has overlong texts and
    // numbers out of range, the third has a picture one pixel too wide, and the fourth has a wrong
    // type in each field it gives.
    const std::string body = "[{\"caption\": \"Hello\", \"url\": \"vxw://127.0.0.1:1\", \"tilesize\": 1.5, "
                             "\"color\": 16711680, \"image\": \"" + png_base64(3, 2, 200) + "\"},"
                             " {\"caption\": \"" + std::string(100, 'c') + "\", \"url\": \"" + std::string(200, 'u') +
                             "\", \"tilesize\": -4, \"color\": 1e30, \"image\": \"***\"},"
                             " 5,"
                             " {\"tilesize\": 1e300, \"image\": \"" + png_base64(SERVERLIST_PICTURE_MAX + 1, 1, 1) +
                             "\"},"
                             " {\"tilesize\": \"2\", \"color\": \"red\", \"image\": 7}]";
    std::vector<news_item> items;
    ASSERT_TRUE(serverlist_parse_news(body, items));
    ASSERT_EQ(items.size(), 4u);
    EXPECT_STREQ(items[0].caption, "Hello");
    EXPECT_STREQ(items[0].url, "vxw://127.0.0.1:1");
    EXPECT_FLOAT_EQ(items[0].tilesize, 1.5f);
    EXPECT_EQ(items[0].color, 16711680);
    EXPECT_EQ(items[0].image.width, 3);
    EXPECT_EQ(items[0].image.height, 2);
    // 3 x 2 pixels of four bytes each: red comes first and alpha fourth, which is what the indices
    // 0 and 3 check.
    ASSERT_EQ(items[0].image.pixels.size(), 24u);
    EXPECT_EQ(items[0].image.pixels[0], 200);
    EXPECT_EQ(items[0].image.pixels[3], 255);
    EXPECT_EQ(items[0].image.texture_id, 0u);  // decoded only; uploading is the main thread's

    // Captions are cut at 64 characters and addresses at 128; the item itself stays.
    EXPECT_EQ(std::string(items[1].caption), std::string(64, 'c'));
    EXPECT_EQ(std::string(items[1].url), std::string(128, 'u'));
    // A negative tile size is raised to 0, and the colour 1e30 is lowered to the largest int.
    EXPECT_EQ(items[1].tilesize, 0.0f);
    EXPECT_EQ(items[1].color, INT_MAX);
    // A picture that can't be decoded costs the item its picture and nothing else, so the item
    // count above is still 4.
    EXPECT_TRUE(items[1].image.pixels.empty());  // not Base64

    EXPECT_EQ(items[2].tilesize, SERVERLIST_TILESIZE_MAX);
    EXPECT_TRUE(items[2].image.pixels.empty());  // larger than a news picture may be

    // The text "2" is not converted to a number: a wrong type reads as absent, as in the server
    // list.
    EXPECT_EQ(items[3].tilesize, 0.0f);
    EXPECT_EQ(items[3].color, 0);
    EXPECT_TRUE(items[3].image.pixels.empty());
}

// A refused document must also empty the vector, which is why it starts with one item. Too many
// items are no reason to refuse: the surplus at the end is dropped and the call succeeds.
TEST(ServerlistNews, NotAnArrayAndTooManyItems) {
    std::vector<news_item> items(1);
    EXPECT_FALSE(serverlist_parse_news("{\"caption\": \"x\"}", items));
    EXPECT_TRUE(items.empty());
    EXPECT_FALSE(serverlist_parse_news("[{", items));
    std::string body = "[";
    for (size_t i = 0; i < SERVERLIST_NEWS_MAX + 5; i++)
        body += std::string(i ? "," : "") + "{\"caption\": \"" + std::to_string(i) + "\"}";
    body += "]";
    ASSERT_TRUE(serverlist_parse_news(body, items));
    ASSERT_EQ(items.size(), SERVERLIST_NEWS_MAX);
    // The last picture's icon stays below the first flag icon.
    EXPECT_LT(SERVERLIST_NEWS_ICON_FIRST + int(SERVERLIST_NEWS_MAX) - 1, SERVERLIST_FLAG_UNKNOWN);
    EXPECT_STREQ(items.back().caption, std::to_string(SERVERLIST_NEWS_MAX - 1).c_str());
}

// A black w x h picture as a one-bit PNG in Base64: a few hundred bytes that
// decode to w x h x 4 bytes.
std::string tiny_png_base64(unsigned w, unsigned h) {
    // One bit for each pixel, rounded up to whole bytes: 2048 x 2048 takes 524288 bytes here but
    // would take 16 MB as RGBA. Zero bits are black in greyscale.
    std::vector<unsigned char> bits((size_t(w) * h + 7) / 8, 0);
    unsigned char* png = nullptr;
    size_t size = 0;
    EXPECT_EQ(lodepng_encode_memory(&png, &size, bits.data(), w, h, LCT_GREY, 1), 0u);
    // The bytes are copied into a vector before the buffer is released. lodepng's C interface
    // allocates that buffer with malloc and leaves freeing it to the caller.
    std::string text = base64(std::vector<unsigned char>(png, png + size));
    free(png);
    return text;
}

// A hostile news document (the one that drove the client to 1.15 GB: 40
// pictures of 2048 x 2048 in 224 KB) and ones that go for the total: only
// the items that can be shown are read, each picture is bounded, and so are
// all of them together; every refusal is a WARN.
TEST(ServerlistNews, HostileNewsStaysBounded) {
    // The large picture is still decoded, while the tall one, a single row higher, is refused.
    // Together they pin the limit for one picture from both sides.
    const std::string huge = tiny_png_base64(2048, 2048), large = tiny_png_base64(1024, 1024),
                      tall = tiny_png_base64(1024, 1025);
    // Builds a document of count items captioned "0", "1" and so on, all with the same picture.
    // The text in other goes in unchanged before the closing bracket, so it has to bring its own
    // leading comma.
    auto news = [](const std::string& picture, size_t count, const char* other = "") {
        std::string body = "[";
        for (size_t i = 0; i < count; i++)
            body += std::string(i ? "," : "") + "{\"caption\": \"" + std::to_string(i) + "\", \"image\": \"" + picture + "\"}";
        return body + other + "]";
    };
    // Checks the limits that hold for any parsed news and returns how many pictures were decoded.
    auto pixels = [](const std::vector<news_item>& items) {
        long n = 0, pictures = 0;
        for (const news_item& item : items) {
            // This holds for refused pictures too: with no pixels, the width times the height must
            // be 0, so a refused picture can't keep the size its header claimed.
            EXPECT_EQ(item.image.pixels.size(), size_t(item.image.width) * size_t(item.image.height) * 4);
            EXPECT_LE(long(item.image.width) * item.image.height, SERVERLIST_PICTURE_PIXELS_MAX);
            n += long(item.image.width) * item.image.height;
            pictures += !item.image.pixels.empty();
        }
        // The sum over all items has its own limit, because many pictures that are each within
        // bounds could still take too much memory together.
        EXPECT_LE(n, SERVERLIST_NEWS_PIXELS_MAX);
        return pictures;
    };
    const struct {
        const char* what;
        std::string body;
        long pictures;           // decoded
        const char* warning;     // in the log
        size_t items = 0;        // 0: one for each picture given
    } cases[] = {
        {"40 pictures of 2048 x 2048", news(huge, 40), 0, "refused (2048 x 2048): larger than"},
        {"one pixel over the bound", news(tall, 1), 0, "refused (1024 x 1025): larger than"},
        {"as many as may be", news(large, 16), SERVERLIST_NEWS_PIXELS_MAX / (1024 * 1024), "the news holds at most"},
        {"elements that are no items", news(large, 2, ",5,[1,2],\"x\",{\"caption\":\"x\"}"), 2, nullptr, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<news_item> items;
        // ASSERT_TRUE inside the lambda leaves just the lambda, so the checks after it still run
        // when parsing fails.
        const std::string log = capture_log([&] { ASSERT_TRUE(serverlist_parse_news(c.body, items)); });
        EXPECT_EQ(pixels(items), c.pictures);
        // The count is compared where a case gives one, which is the last: two pictures and the
        // object with only a caption make 3, while 5, [1,2] and "x" are skipped.
        if (c.items) {
            EXPECT_EQ(items.size(), c.items);
        }
        if (c.warning) {
            EXPECT_NE(log.find(c.warning), std::string::npos) << log;
        }
    }
    // 40 items: the first 16 are read, the others said to be left out.
    std::vector<news_item> items;
    // 40 items less the 16 that are read leave the 24 named in the warning.
    const std::string log = capture_log([&] { serverlist_parse_news(news(large, 40), items); });
    ASSERT_EQ(items.size(), SERVERLIST_NEWS_MAX);
    EXPECT_STREQ(items.back().caption, std::to_string(SERVERLIST_NEWS_MAX - 1).c_str());
    EXPECT_NE(log.find("News: 24 items past the 16 that can be shown are left out"), std::string::npos) << log;
}

// The decoder skips line breaks and accepts missing padding, so "TQ" equals "TQ==". It refuses
// other characters, among them bytes above 127 and the "-" and "_" of the URL alphabet. "+/+/"
// uses the two highest values, 62 and 63, and gives FB FF BF.
TEST(ServerlistBase64, Decodes) {
    struct b64_case {
        const char* text;
        bool ok;
        std::string bytes;
    };
    const b64_case cases[] = {
        {"", true, ""},          {"TWFu", true, "Man"},   {"TWE=", true, "Ma"},  {"TQ==", true, "M"},
        {"TW\r\nFu", true, "Man"}, {"TQ", true, "M"},     {"+/+/", true, "\xFB\xFF\xBF"},
        {"TW*u", false, ""},     {"TWF\x80", false, ""}, {"-_", false, ""},
    };
    for (const b64_case& c : cases) {
        std::vector<uint8_t> out;
        EXPECT_EQ(serverlist_base64_decode(c.text, out), c.ok) << c.text;
        // The bytes are compared for accepted texts alone; what a refused text leaves in the
        // vector is not fixed by this test.
        if (c.ok) {
            EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes) << c.text;
        }
    }
}

// No version numbers are compared: a text that differs from "v0.1.5" in any way counts as newer,
// even an empty or shorter one.
TEST(ServerlistVersion, WholeTextComparison) {
    EXPECT_FALSE(serverlist_version_newer("v0.1.5"));
    const char* newer[] = {"v0.1.5\n", "v0.1.6", "", "v0.1.", " v0.1.5"};
    for (const char* v : newer)
        EXPECT_TRUE(serverlist_version_newer(v)) << v;
    // The length 7 takes in the zero byte after the six characters. A comparison that stopped at
    // the zero would find the two equal.
    EXPECT_TRUE(serverlist_version_newer(std::string_view("v0.1.5\0", 7)));
}

// ---- orders, filter, flags -----------------------------------------------------------------

TEST(ServerlistSort, DefaultAndColumnOrders) {
    // The rows are made to tie: four of them have 5 players, and "a" and "b" also share a ping of
    // 80, so the later sort keys have to decide.
    const std::vector<server_entry> fixture = {
        entry("b", 5, 80, "DE", "m3", "ctf"), entry("a", 5, 80, "US", "m1", "tc"),
        entry("c", 9, 200, "FR", "m2", "arena"), entry("lan", 0, 3, "LAN", "m0", "zz"),
        entry("fast", 5, 20, "GB", "m4", "ctf"), entry("unknown", 5, -1, "GB", "m5", "ctf"),
    };
    struct order_case {
        serverlist_order order;
        const char* first;
        const char* last;
    };
    // The column orders give LAN rows no precedence: by players "lan" comes last with 0. Ping runs
    // upward, so the unanswered -1 leads and 200 ends the list.
    const order_case cases[] = {
        {serverlist_order::PLAYERS, "c", "lan"},
        {serverlist_order::NAME, "a", "unknown"},
        {serverlist_order::MAP, "lan", "unknown"},
        {serverlist_order::MODE, "c", "lan"},
        {serverlist_order::PING, "unknown", "c"},
    };
    for (const order_case& c : cases) {
        std::vector<server_entry> list = fixture;
        serverlist_sort(list, c.order);
        EXPECT_STREQ(list.front().name, c.first) << int(c.order);
        EXPECT_STREQ(list.back().name, c.last) << int(c.order);
    }
    std::vector<server_entry> list = fixture;
    serverlist_sort(list, serverlist_order::DEFAULT);
    // LAN first, then players, then ping (unknown lowest), then name.
    EXPECT_EQ(names(list), "lan c unknown fast a b ");
}

// The filter is a plain substring match that respects case: "Big" finds the row and "big" does
// not. Name, map, mode and identifier are searched, and a null filter shows the row as an empty
// one does.
TEST(ServerlistFilter, AnyTextFieldContainsIt) {
    const server_entry e = entry("Big Server", 1, 1, "DE", "hallway", "ctf", "vxw://1.2.3.4:5");
    struct filter_case {
        const char* filter;
        bool shown;
    };
    const filter_case cases[] = {{"", true},      {"Big", true},   {"hall", true}, {"ctf", true},
                                 {"1.2.3", true}, {"CTF", false},  {"big", false}, {"tc ", false},
                                 {"DE", false}};  // the country is not searched
    for (const filter_case& c : cases)
        EXPECT_EQ(serverlist_matches(e, c.filter), c.shown) << c.filter;
    EXPECT_TRUE(serverlist_matches(e, nullptr));
}

// An icon number is 64 plus the code's place in the country table, and 63 stands for an unknown
// code. Only a full match counts: "LA" and "LAN" are neighbours at 125 and 126, and "A" or a
// lower-case "ad" finds nothing.
TEST(ServerlistFlags, IconFromCountryCode) {
    struct flag_case {
        const char* code;
        int icon;
    };
    const flag_case cases[] = {
        {"AD", 64}, {"AE", 65}, {"ZW", 64 + 250}, {"LAN", 64 + 126}, {"DE", 64 + 55},
        {"ZZ", 63}, {"", 63},   {"ad", 63},       {"A", 63},         {"LA", 64 + 125},
    };
    for (const flag_case& c : cases)
        EXPECT_EQ(serverlist_flag_icon(c.code), c.icon) << c.code;
    EXPECT_EQ(serverlist_flag_icon(nullptr), 63);
    const char unterminated[4] = {'U', 'S', 'A', 'X'};  // a field without terminator reads as "USAX"
    EXPECT_EQ(serverlist_flag_icon(unterminated), 63);
}

// The flag cells are looked up by binary search in the table the atlas is drawn from.
TEST(ServerlistFlags, TableIsSortedAndUnique) {
    // Requiring strictly less for each neighbouring pair proves the order and rules out duplicates
    // at once. A binary search could miss entries of an unsorted table.
    for (int i = 1; i < SERVERLIST_COUNTRY_COUNT; i++)
        EXPECT_LT(std::strcmp(SERVERLIST_COUNTRY_CODES[i - 1], SERVERLIST_COUNTRY_CODES[i]), 0) << i;
    // Looking up each code must lead back to its own index, first and last entries included.
    for (int i = 0; i < SERVERLIST_COUNTRY_COUNT; i++)
        EXPECT_EQ(serverlist_flag_icon(SERVERLIST_COUNTRY_CODES[i]), 64 + i) << SERVERLIST_COUNTRY_CODES[i];
}

// ---- the workers' callback ---------------------------------------------------------------------

TEST(ServerlistCallback, PingsAndLanEntries) {
    // The list is global and shared by these tests, so each one that uses it starts from a reset.
    serverlist_reset();
    serverlist_set({entry("one", 3, -1, "DE", "", "", "vxw://1.2.3.4:5"), entry("two", 4, -1, "DE", "", "", "vxw://2")});
    // With a null entry the call reports a ping: the time is in seconds and the identifier selects
    // the row. With an entry, as further down, it adds a LAN row.
    serverlist_add_or_ping(nullptr, 0.0402, "vxw://1.2.3.4:5");
    serverlist_add_or_ping(nullptr, 0.5, "vxw://9.9.9.9:9");  // not listed: nothing changes
    serverlist_add_or_ping(nullptr, 0.5, nullptr);
    server_entry lan = entry("lan", 0, 2, "LAN", "", "", "vxw://335653056:32887");
    serverlist_add_or_ping(&lan, 0, nullptr);
    {
        // The rows and the counts are read under the lock. The block releases it before
        // serverlist_reset is called below.
        std::lock_guard<std::mutex> guard(serverlist_lock);
        EXPECT_EQ(names(serverlist_entries), "lan two one ");
        // 0.0402 seconds are 40.2 ms, shown as the next whole number.
        EXPECT_EQ(serverlist_entries[2].ping, 41);
        EXPECT_EQ(serverlist_entries[1].ping, -1);
        EXPECT_EQ(serverlist_count().players, 7);
    }
    serverlist_reset();
    std::lock_guard<std::mutex> guard(serverlist_lock);
    EXPECT_TRUE(serverlist_entries.empty());
    EXPECT_EQ(serverlist_count().players, 0);
}

// A LAN answer is any machine's text: its name reaches the log escaped.
TEST(ServerlistCallback, ALanAnswersNameIsLoggedEscaped) {
    serverlist_reset();
    const ping_callbacks callbacks = serverlist_ping_callbacks();
    const uint8_t loopback[4] = {127, 0, 0, 1};
    uint32_t host;
    std::memcpy(&host, loopback, 4);
    // The JSON escapes turn into a real escape character and a real line break in the name.
    // Written raw, the break would let a sender start a log line of its own that reads "FATAL x".
    const std::string text = capture_log([&] {
        EXPECT_TRUE(callbacks.lan_answer("{\"name\":\"Lan\\u001b[2J\\nFATAL x\"}", host, 32887, 3));
    });
    // Both characters must appear as visible text, and the one real line break is the one that
    // ends the log line.
    EXPECT_NE(text.find("LAN server Lan\\x1b[2J\\nFATAL x at vxw://127.0.0.1:32887\n"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    serverlist_reset();
}

// Our local server is in the public list as vxw://127.0.0.1:PORT and answers
// the LAN search from the same address: one row, the LAN's, whichever comes
// first. A list that names it in the integer form is the same server too.
TEST(ServerlistCallback, ALanAnswerAndTheListsRowOfOneServerAreOneRow) {
    const uint8_t octets[4] = {127, 0, 0, 1};
    uint32_t host;
    std::memcpy(&host, octets, 4);
    server_entry lan{};
    ASSERT_TRUE(serverlist_parse_lan("{\"name\":\"Local\",\"players_current\":6}", host, 32890, 3, lan));
    // The cases below depend on this exact identifier, so the test stops here if it differs.
    ASSERT_STREQ(lan.identifier, "vxw://127.0.0.1:32890");
    const struct {
        const char* listed;    // the list's identifier of a server
        bool lan_first;        // the LAN answer came before the list
        size_t rows;
    } cases[] = {
        {"vxw://127.0.0.1:32890", false, 1}, {"vxw://127.0.0.1:32890", true, 1},
        {"vxw://16777343:32890", false, 1},  {"vxw://16777343:32890", true, 1},
        {"vxw://127.0.0.1:32891", false, 2},  // another port: another server
        {"vxw://127.0.0.2:32890", true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.listed << (c.lan_first ? ", LAN first" : ", list first"));
        serverlist_reset();
        if (c.lan_first)
            serverlist_add_or_ping(&lan, 0, nullptr);
        serverlist_set({entry("Local (public)", 6, -1, "DE", "", "", c.listed)});
        if (!c.lan_first)
            serverlist_add_or_ping(&lan, 0, nullptr);
        // The guard lasts until the end of this pass, so it is released before the next one calls
        // serverlist_reset.
        std::lock_guard<std::mutex> guard(serverlist_lock);
        ASSERT_EQ(serverlist_entries.size(), c.rows) << names(serverlist_entries);
        EXPECT_STREQ(serverlist_entries[0].country, "LAN") << "the LAN's row leads";
        EXPECT_EQ(serverlist_count().servers, static_cast<int>(c.rows));
        // Both sources report 6 players, so a merged server counts 6, not 12, and two separate
        // servers count 12.
        EXPECT_EQ(serverlist_count().players, 6 * static_cast<int>(c.rows));
    }
    serverlist_reset();
}

// The header counts servers, not rows: a saved server that no list names is a
// row to click, and a server once it answers a ping.
TEST(ServerlistCallback, SavedServersCountOnceTheyAnswer) {
    serverlist_reset();
    // A saved server starts with -1 for players and ping, as nothing is known about it yet.
    serverlist_set_saved({entry("fav", -1, -1, "", "", "", "vxw://9.9.9.9:1"),
                          entry("old", -1, -1, "", "", "", "vxw://8.8.8.8:1")});
    {
        std::lock_guard<std::mutex> guard(serverlist_lock);
        EXPECT_EQ(serverlist_entries.size(), 2u);
        EXPECT_EQ(serverlist_count().servers, 0);
        EXPECT_EQ(serverlist_count().listed, 0);
    }
    // The list names one of the two saved servers, so there are three rows and not four.
    serverlist_set({entry("pub", 5, -1, "DE", "", "", "vxw://1.1.1.1:1"),
                    entry("old (listed)", 2, -1, "DE", "", "", "vxw://8.8.8.8:1")});
    serverlist_add_or_ping(nullptr, 0.01, "vxw://9.9.9.9:1");
    {
        std::lock_guard<std::mutex> guard(serverlist_lock);
        EXPECT_EQ(serverlist_entries.size(), 3u);
        const serverlist_counts c = serverlist_count();
        EXPECT_EQ(c.servers, 3) << "the list's two and the favourite that answered";
        EXPECT_EQ(c.listed, 2);
        // 5 + 2 from the list. The favourite answered a ping but its player count is still -1,
        // which must not lower the sum.
        EXPECT_EQ(c.players, 7);
        EXPECT_EQ(c.left_out, 0u);
    }
    // The second argument says how many entries the list had to leave out, and it reaches the
    // counts even when no rows come with it.
    serverlist_set({}, 12);
    {
        std::lock_guard<std::mutex> guard(serverlist_lock);
        EXPECT_EQ(serverlist_count().left_out, 12u);
    }
    serverlist_reset();
    {
        std::lock_guard<std::mutex> guard(serverlist_lock);
        EXPECT_EQ(serverlist_count().left_out, 0u) << "a reset forgets what the last list left out";
    }
    // The saved servers are shared state as well, so they are emptied before the last reset for
    // the tests that follow.
    serverlist_set_saved({});
    serverlist_reset();
}

// ---- host settings ---------------------------------------------------------------------------

TEST(ServerlistHosts, ReadFromConfigAndNeverAddedBySave) {
    // Defaults and an empty text give a known start, whatever an earlier test left in the global
    // configuration.
    config_defaults();
    config_reload_text("");
    EXPECT_STREQ(config_hosts.lan_broadcast, "255.255.255.255");
    std::string saved = config_save_text();
    // A host setting the user never wrote stays out of the saved text, although it has a value in
    // memory.
    EXPECT_EQ(saved.find("serverlist_host"), std::string::npos);
    EXPECT_EQ(saved.find("lan_broadcast"), std::string::npos);

    config_reload_text("[client]\nserverlist_host = 127.0.0.1:8000\nweb_host = 127.0.0.1:8001\n"
                       "lan_broadcast = 127.0.0.1\n");
    EXPECT_STREQ(config_hosts.serverlist_host, "127.0.0.1:8000");
    EXPECT_STREQ(config_hosts.web_host, "127.0.0.1:8001");
    EXPECT_STREQ(config_hosts.lan_broadcast, "127.0.0.1");
    saved = config_save_text();  // the user's keys survive a save as they were
    EXPECT_NE(saved.find("serverlist_host"), std::string::npos);
    EXPECT_NE(saved.find("= 127.0.0.1:8000"), std::string::npos);
    // Puts the defaults back so that the local addresses do not carry over into other tests.
    config_defaults();
    config_reload_text("");
}

}  // namespace
