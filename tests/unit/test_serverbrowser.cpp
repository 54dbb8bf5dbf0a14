// The server browser's frame without a window: the rows it draws from the list
// (order, filter, dimming, ping colours, flags, stars), the header sorts,
// Refresh while a fetch runs, the windows in front, news links and the local
// map files it refuses. Every host is loopback; nothing is opened or joined.
#include "network/favourites.h"
#include "network/http.h"
#include "screens/hud.h"
#include "test_screens.h"
#include "network/network.h"
#include "screens/serverbrowser.h"
#include "network/serverlist.h"
#include "screens/settings_screen.h"

#include "test_menus_fixture.h"

#include <enet/enet.h>

#include <algorithm>
#include <chrono>
#include <thread>

using namespace menus_test;

namespace {

server_entry entry(const char* name, int players, int ping, const char* country = "DE", const char* map = "m",
                   const char* mode = "ctf", const char* id = nullptr) {
    server_entry e{};
    std::snprintf(e.name, sizeof e.name, "%s", name);
    std::snprintf(e.map, sizeof e.map, "%s", map);
    std::snprintf(e.gamemode, sizeof e.gamemode, "%s", mode);
    std::snprintf(e.country, sizeof e.country, "%s", country);
    std::snprintf(e.identifier, sizeof e.identifier, "vxw://%s", id ? id : name);
    e.players_current = players;
    e.players_max = 32;
    e.ping = ping;
    return e;
}

// The addresses handed to the opener, in click order. It is global because the opener is a plain
// function pointer and cannot carry a fixture; SetUp empties it for each test.
std::vector<std::string> g_opened;
// Stands in for the real opener and reports success, so a click on a link leaves a trace here and
// starts no web browser.
bool record_opener(const char* url) {
    g_opened.push_back(url);
    return true;
}

// Draws the server browser on a simulated UI. The favourites, list, news and opener it works on
// are globals that outlive a test, so they are put back to a known state before each test and
// cleaned up after it.
struct Browser : ScratchDir {
    MenuUi ui;
    // The clock handed to the layout. It moves only when a test changes it, which lets a notice
    // run out without waiting.
    float now = 100.0f;
    // Read when the fixture is constructed, before SetUp swaps the pointer, so TearDown can
    // restore the real opener.
    serverbrowser_opener_fn saved_opener = serverbrowser_url_opener;

    void SetUp() override {
        ScratchDir::SetUp();
        favourites = favourites_record{};
        serverlist_set_saved({});
        serverlist_reset();
        serverlist_news.clear();
        serverlist_news_loaded = false;
        network_message_hide();
        serverbrowser_set_address("");
        g_opened.clear();
        serverbrowser_url_opener = record_opener;
        serverbrowser_fill_screen(test_screens::serverlist);
        settings_fill_screens(test_screens::settings, test_screens::controls, nullptr);
        test_screens::install();
        // Makes the server list the current screen, so a test can tell that a refused join did not
        // leave it.
        hud_set_current(&test_screens::serverlist);
        // Captures the fixture, not the time: `now` is read again on each frame, so a changed
        // value counts from the next one.
        ui.screen = [this](ui_context* ctx) { serverbrowser_layout(ctx, XRES, YRES, now); };
    }
    void TearDown() override {
        // A test may end with a request still in flight; it is stopped before the list it would
        // fill is reset.
        serverlist_fetch_stop();
        favourites = favourites_record{};
        serverlist_set_saved({});
        serverlist_reset();
        serverlist_news.clear();
        serverbrowser_url_opener = saved_opener;
        ScratchDir::TearDown();
    }
    // Replaces the public list and draws one frame, so rows() and row_of() can be used right after
    // it.
    void list(std::vector<server_entry> entries) {
        serverlist_set(std::move(entries));
        ui.frame();
    }
    // The listed names from top to bottom.
    std::vector<std::string> rows(const std::vector<std::string>& names) const {
        // Only texts that equal one of `names` count, and they are sorted by height, not by
        // drawing order. With "Alpha" at y 40 and "Lan box" at y 20 the result is {"Lan box",
        // "Alpha"}. A name that is not drawn is simply absent, so one comparison checks both order
        // and filtering.
        std::vector<std::pair<int, std::string>> found;
        for (const Drawn& d : ui.drawn())
            if (d.type == UI_COMMAND_TEXT && std::find(names.begin(), names.end(), d.text) != names.end())
                found.push_back({d.rect.y, d.text});
        std::sort(found.begin(), found.end());
        std::vector<std::string> out;
        for (auto& f : found)
            out.push_back(f.second);
        return out;
    }
    // What is drawn on the row of `name` (same height, to its right).
    std::vector<Drawn> row_of(const std::string& name) const {
        // Picks by vertical overlap alone and never compares x, so the result holds the name
        // itself and anything left of it too. Touching edges count: with the name at y 100, an
        // item at y 90 that is 10 high is included. The result is empty if the name is not drawn.
        std::unique_ptr<Drawn> anchor = ui.find(name);
        std::vector<Drawn> out;
        if (!anchor)
            return out;
        for (const Drawn& d : ui.drawn())
            if ((d.type == UI_COMMAND_TEXT || d.type == UI_COMMAND_ICON) && d.rect.y <= anchor->rect.y + TEXT_H &&
                d.rect.y + d.rect.h >= anchor->rect.y)
                out.push_back(d);
        return out;
    }
};

// Alpha counts as well, so a colour that differs only in opacity is not the same.
bool same_color(ui_color a, ui_color b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

// ---- the rows -------------------------------------------------------------------------

TEST_F(Browser, LanEntriesLeadTheDefaultOrderButMoveWithAColumnSort) {
    // The numbers give each column its own evidence: players fall 20, 5, 1 and pings rise 2, 30,
    // 80 for the Lan box, Beta and Alpha. The Lan box has the fewest players, so only its being
    // LAN can put it first.
    list({entry("Alpha", 20, 80), entry("Beta", 5, 30, "US"), entry("Lan box", 1, 2, "LAN")});
    const std::vector<std::string> names = {"Alpha", "Beta", "Lan box"};
    EXPECT_EQ(rows(names), (std::vector<std::string>{"Lan box", "Alpha", "Beta"}));
    struct Case {
        const char* header;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {"Players", {"Alpha", "Beta", "Lan box"}},
        {"Name", {"Alpha", "Beta", "Lan box"}},
        {"Ping", {"Lan box", "Beta", "Alpha"}},
    };
    for (const Case& c : cases) {
        // The frame after the click draws the rows in the newly chosen order, which rows() then
        // reads.
        ASSERT_TRUE(ui.click_text(c.header)) << c.header;
        ui.frame();
        EXPECT_EQ(rows(names), c.order) << c.header;
    }
    // The next change (a ping arriving) sorts in the default order again.
    serverlist_add_or_ping(nullptr, 0.05, "vxw://Beta");
    ui.frame();
    EXPECT_EQ(rows(names), (std::vector<std::string>{"Lan box", "Alpha", "Beta"}));
    // 20 + 5 + 1 players; the new ping changed Beta's row without adding a server.
    EXPECT_TRUE(ui.shows("26 players on 3 servers"));
}

TEST_F(Browser, TypedTextFiltersByNameIdentifierMapOrModeCaseMatters) {
    // "ctf" sits in a name, a mode, a map and an identifier in turn. "Plain" has it nowhere, and
    // "Shouting CTF" has it only in capitals.
    list({entry("Big ctf arena", 3, 10, "DE", "hall", "tc"), entry("Moder", 3, 10, "DE", "hall", "ctf"),
          entry("Mapper", 3, 10, "DE", "ctf_hill", "tc"), entry("Addressed", 3, 10, "DE", "hall", "tc", "ctf.example"),
          entry("Plain", 3, 10, "DE", "hall", "tc"), entry("Shouting CTF", 3, 10, "DE", "hall", "tc")});
    const std::vector<std::string> names = {"Big ctf arena", "Moder", "Mapper", "Addressed", "Plain", "Shouting CTF"};
    ASSERT_EQ(rows(names).size(), 6u);
    // The address box is where the filter is typed.
    std::unique_ptr<Drawn> header = ui.find("Favourites");
    ASSERT_TRUE(header);
    // A click gives the box the keyboard focus; without it the typed text would go nowhere. The
    // height is borrowed from the "Favourites" button on the same row.
    ui.click(XRES / 8 + 20, header->rect.y + 2);  // the box starts the row
    ui_input_text(ui.ctx, "ctf");
    ui.frame();
    ui.frame();
    EXPECT_STREQ(serverbrowser_address(), "ctf");
    std::vector<std::string> shown = rows(names);
    // Only which rows remain matters here, so the order is taken out of the comparison.
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::string>{"Addressed", "Big ctf arena", "Mapper", "Moder"}));
    // The box and the filter share one text, so setting the address from code filters the list
    // just as typing does.
    serverbrowser_set_address("CTF");
    ui.frame();
    EXPECT_EQ(rows(names), (std::vector<std::string>{"Shouting CTF"}));
}

TEST_F(Browser, RowsAreDimmedUnlessTheyHavePlayersAndRoomWithPingColours) {
    // Each server covers one case: full has no room (32 of 32), empty and slow have nobody, busy
    // and distant have both players and room, and unknown has never answered.
    server_entry full = entry("Full", 32, 150), empty = entry("Empty", 0, 50), busy = entry("Busy", 5, 50),
                 distant = entry("Far", 5, 250), slow = entry("Slow", 0, 250), unknown = entry("Unknown", -1, -1, "ZZ");
    list({full, empty, busy, distant, slow, unknown});
    // The dim grey is half the bright one, 230 / 2 = 115, with alpha left at 255.
    const ui_color bright = {230, 230, 230, 255}, dim = {115, 115, 115, 255};
    struct Case {
        const char* name;
        const char* players;
        ui_color grey;
        const char* ping;
        ui_color ping_color;
    };
    // Ping colours are halved with the row: 50 ms is (0, 255, 0) on the bright "Busy" and (0, 127,
    // 0) on the dim "Empty". "Far" stays bright at 250 ms because a bad ping does not dim a row.
    // Without a ping, the "?" takes the row's grey.
    const Case cases[] = {
        {"Full", "32/32", dim, "150ms", {127, 127, 0, 255}},
        {"Empty", "0/32", dim, "50ms", {0, 127, 0, 255}},
        {"Busy", "5/32", bright, "50ms", {0, 255, 0, 255}},
        {"Far", "5/32", bright, "250ms", {255, 0, 0, 255}},
        {"Slow", "0/32", dim, "250ms", {127, 0, 0, 255}},
        {"Unknown", "-", dim, "?", dim},
    };
    for (const Case& c : cases) {
        std::vector<Drawn> row = row_of(c.name);
        // The colour checks run only for texts that are found, so these flags make a missing text
        // fail instead of passing unnoticed.
        bool players = false, ping = false, name = false;
        for (const Drawn& d : row) {
            if (d.text == c.players) {
                players = true;
                EXPECT_TRUE(same_color(d.color, c.grey)) << c.name;
            }
            if (d.text == c.name) {
                name = true;
                EXPECT_TRUE(same_color(d.color, c.grey)) << c.name;
            }
            if (d.text == c.ping) {
                ping = true;
                EXPECT_TRUE(same_color(d.color, c.ping_color)) << c.name << " " << int(d.color.r) << ","
                                                               << int(d.color.g) << "," << int(d.color.b);
            }
        }
        EXPECT_TRUE(players && ping && name) << c.name;
    }
}

TEST_F(Browser, RowsShowTheFlagOfTheirCountryAndTheUnknownFlagOtherwise) {
    list({entry("Germany", 1, 1, "DE"), entry("Nowhere", 1, 1, "ZZ"), entry("Here", 1, 1, "LAN")});
    // The expected icons are 64 + 55 = 119 for DE and 64 + 126 = 190 for LAN, which has a flag of
    // its own. An unlisted code such as ZZ falls back to 63, just below that range.
    const struct {
        const char* name;
        int icon;
    } cases[] = {{"Germany", 64 + 55}, {"Nowhere", 63}, {"Here", 64 + 126}};
    for (const auto& c : cases) {
        // Stays -1 if the row has no icon, which matches none of the expected values.
        int icon = -1;
        for (const Drawn& d : row_of(c.name))
            if (d.type == UI_COMMAND_ICON)
                icon = d.icon;
        EXPECT_EQ(icon, c.icon) << c.name;
    }
}

TEST_F(Browser, EmptyListSaysWhetherItIsFetchedOrUnreachable) {
    // No fetch has been started yet: an empty list counts as being fetched until a failure is
    // known.
    ui.frame();
    EXPECT_TRUE(ui.shows(SERVERBROWSER_FETCHING));
    EXPECT_TRUE(ui.shows("No servers"));
    // A refused list (closed loopback port) replaces the waiting text.
    serverlist_fetch_start();
    // A refusal comes at once; the deadline only ends a broken run.
    for (const double end = http_clock() + 120; !serverlist_fetch_failed() && http_clock() < end;) {
        // No game loop runs here, so the test has to drive the fetch itself until it reports the
        // refusal.
        serverlist_fetch_update(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Tells a real refusal from a loop that merely ran into its deadline.
    ASSERT_TRUE(serverlist_fetch_failed());
    ui.frame();
    EXPECT_FALSE(ui.shows(SERVERBROWSER_FETCHING));
    EXPECT_TRUE(ui.shows(SERVERBROWSER_UNREACHABLE));
}

// The header counts servers that answered, and the saved servers that stand in
// the list from the start do not hide what the list is doing.
TEST_F(Browser, SavedServersAreNotCountedUntilTheyAnswer) {
    // The -1 for players and ping marks both as never having answered; the last argument gives
    // each an address different from its name.
    serverlist_set_saved({entry("Saved one", -1, -1, "", "m", "ctf", "9.9.9.9:1"),
                          entry("Saved two", -1, -1, "", "m", "ctf", "8.8.8.8:1")});
    ui.frame();
    EXPECT_TRUE(ui.shows("No servers"));
    EXPECT_TRUE(ui.shows(SERVERBROWSER_FETCHING)) << "placeholders are not a list";
    EXPECT_EQ(rows({"Saved one", "Saved two"}).size(), 2u) << "and still a click away";
    list({entry("Public", 5, 30, "DE", "m", "ctf", "1.1.1.1:1")});
    // Only the first saved server answers, so the count goes from one to two and not to three.
    serverlist_add_or_ping(nullptr, 0.02, "vxw://9.9.9.9:1");  // the pings follow the list
    ui.frame();
    // The saved server answered a ping, but its player count is still -1. It must add nothing to
    // the total: 5, where a plain sum would give 4.
    EXPECT_TRUE(ui.shows("5 players on 2 servers")) << "the list's one and the saved one that answered";
    EXPECT_FALSE(ui.shows(SERVERBROWSER_FETCHING));
    serverlist_set_saved({});
}

// A list longer than the browser holds says so under its last row.
TEST_F(Browser, AListLongerThanTheBrowserHoldsSaysSo) {
    // The second argument is the number of servers that did not fit; the browser prints it after
    // the one row it has.
    serverlist_set({entry("Only", 1, 10)}, 7);
    ui.frame();
    const std::vector<std::string> shown = ui.texts();
    // Looks for a part of the text, so the rest of the sentence may change without breaking the
    // test.
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const std::string& t) {
        return t.find("7 more servers") != std::string::npos;
    }));
}

// The empty box says it is both the filter and the address.
TEST_F(Browser, TheEmptyAddressBoxSaysWhatItIsFor) {
    ui.frame();
    EXPECT_TRUE(ui.shows(SERVERBROWSER_HINT));
    // Any text in the box replaces the hint, even one that matches no server.
    serverbrowser_set_address("ctf");
    ui.frame();
    EXPECT_FALSE(ui.shows(SERVERBROWSER_HINT));
}

// A join shows where it goes for a frame before the connect holds the frames;
// then, failed, the browser says why. The whole typed text is joined, however
// long (cut at 31 characters this one would lose its address entirely).
TEST_F(Browser, AJoinSaysWhereItGoesAndWhyItFailed) {
    const std::string typed = "the server a friend told me of: vxw://1.2.3.4:99999";
    ASSERT_GT(typed.size(), 31u);
    ui.frame();
    ASSERT_TRUE(ui.find(SERVERBROWSER_HINT));
    // An empty box can be found by its hint; the click then puts the keyboard focus in it.
    const std::unique_ptr<Drawn> box = ui.find(SERVERBROWSER_HINT);
    ui.click(box->rect.x + 2, box->rect.y + 2);
    // The 51 characters go in as 16, 16, 16 and 3, one piece per frame, because input is consumed
    // when a frame is drawn.
    for (size_t at = 0; at < typed.size(); at += 16) {  // the kit takes 31 bytes a frame, as typing gives them
        ui_input_text(ui.ctx, typed.substr(at, 16).c_str());
        ui.frame();
    }
    // The order of frames matters: one takes the key press, the next, after the release, shows
    // "Connecting", and the one after that has tried the join and shows the failure.
    ui_input_keydown(ui.ctx, UI_KEY_RETURN);
    ui.frame();
    ui_input_keyup(ui.ctx, UI_KEY_RETURN);
    ui.frame();
    EXPECT_TRUE(ui.shows("Connecting")) << "the frame before the connect";
    ui.frame();
    EXPECT_FALSE(ui.shows("Connecting"));
    EXPECT_TRUE(ui.shows("Cannot join"));
    const std::vector<std::string> shown = ui.texts();
    // The notice wraps over several texts, so they are joined before the search; the word looked
    // for may be on any line.
    std::string all;
    for (const std::string& t : shown)
        all += t + " ";
    EXPECT_NE(all.find("vxw://1.2.3.4:99999"), std::string::npos) << all;
    EXPECT_NE(all.find("port"), std::string::npos) << "the reason for the whole address: " << all;
    EXPECT_EQ(hud_current(), &test_screens::serverlist);
    // The notice is already gone when exactly its full time has passed, not only after it.
    now += SERVERBROWSER_NOTICE_SECONDS;
    ui.frame();
    EXPECT_FALSE(ui.shows("Cannot join"));
}

// ---- favourites and recent servers ---------------------------------------------------------

TEST_F(Browser, StarsKeepFavouritesThatStayListedWithoutThePublicList) {
    list({entry("Alpha", 3, 10), entry("Beta", 3, 10)});
    // row_of returns copies, so `star` stays valid while later frames are drawn, until `row`
    // itself is assigned again.
    std::vector<Drawn> row = row_of("Beta");
    auto star = std::find_if(row.begin(), row.end(), [](const Drawn& d) { return d.text == "*"; });
    ASSERT_NE(star, row.end());
    ui.click(star->rect.x + 2, star->rect.y + 2);
    ui.frame();
    EXPECT_TRUE(favourites_is_favourite("vxw://Beta"));
    // The file is read straight after the click: starring saves at once, as the address followed
    // by the name.
    EXPECT_NE(read_file("servers.ini").find("server = vxw://Beta Beta"), std::string::npos);
    for (const Drawn& d : row_of("Beta")) {
        if (d.text == "*") {
            EXPECT_TRUE(same_color(d.color, SERVERBROWSER_STAR_ON));
        }
    }

    // A new run: only what the file holds, and no list can be fetched.
    favourites_add_recent("vxw://10.0.0.9:32887", "Old haunt");
    // Wiping the record in memory means that whatever favourites_load brings back was in the file,
    // including the recent server added just before.
    favourites = favourites_record{};
    favourites_load();
    serverlist_set_saved(favourites_entries());
    // The reset drops the public rows but keeps the saved ones, so Alpha disappears while Beta and
    // "Old haunt" remain.
    serverlist_reset();
    ui.frame();
    EXPECT_EQ(rows({"Alpha", "Beta", "Old haunt"}), (std::vector<std::string>{"Beta", "Old haunt"}));
    EXPECT_TRUE(ui.find("-"));  // players unknown until a list names them

    // The toggle shows the favourites, then the recent servers.
    list({entry("Alpha", 3, 10), entry("Beta", 3, 10)});
    ASSERT_TRUE(ui.click_text("Favourites"));
    ui.frame();
    EXPECT_TRUE(serverbrowser_favourites_only());
    // "Recent" is the heading between the two groups; asking for it along with the names checks
    // that it stands after the favourites and before the recent servers.
    EXPECT_EQ(rows({"Alpha", "Beta", "Recent", "Old haunt"}), (std::vector<std::string>{"Beta", "Recent", "Old haunt"}));

    // Unstarred, it leaves the view and the file.
    row = row_of("Beta");
    star = std::find_if(row.begin(), row.end(), [](const Drawn& d) { return d.text == "*"; });
    ASSERT_NE(star, row.end());
    ui.click(star->rect.x + 2, star->rect.y + 2);
    ui.frame();
    // Beta is still in the public list, but the favourites view no longer has a reason to show it.
    EXPECT_EQ(rows({"Alpha", "Beta", "Old haunt"}), (std::vector<std::string>{"Old haunt"}));
    EXPECT_EQ(read_file("servers.ini").find("vxw://Beta"), std::string::npos);
}

// ---- Refresh, the windows, news links --------------------------------------------------------

TEST_F(Browser, RefreshWhileTheListIsFetchedDoesNothing) {
    // A loopback listener that never answers keeps the list request in flight.
    ASSERT_EQ(enet_initialize(), 0);
    ENetSocket listener = enet_socket_create(ENET_SOCKET_TYPE_STREAM);
    // The port stays 0, so the system picks a free one when the socket is bound.
    ENetAddress a{};
    ASSERT_EQ(enet_address_set_host_ip(&a, "127.0.0.1"), 0);
    ASSERT_EQ(enet_socket_bind(listener, &a), 0);
    // Listening is enough for a client to connect; as nothing ever accepts or replies, the request
    // keeps waiting.
    ASSERT_EQ(enet_socket_listen(listener, 4), 0);
    // Reads back the port the system chose, which the host setting below needs.
    ASSERT_EQ(enet_socket_get_address(listener, &a), 0);
    // Must be set before the fetches begin, or the request would go to another host and not stay
    // pending.
    std::snprintf(config_hosts.serverlist_host, sizeof config_hosts.serverlist_host, "127.0.0.1:%d", a.port);
    serverbrowser_init();
    serverbrowser_begin_fetches();
    ASSERT_TRUE(serverlist_fetch_list_running());
    serverbrowser_set_address("kept text");
    ui.frame();
    ASSERT_TRUE(ui.click_text("Refresh"));
    // A refresh that really starts clears the box, so the kept text shows that this click was
    // ignored.
    EXPECT_STREQ(serverbrowser_address(), "kept text");
    EXPECT_TRUE(serverlist_fetch_list_running());

    enet_socket_destroy(listener);  // the request fails; a refresh starts over (and clears the box)
    enet_deinitialize();
    for (const double end = http_clock() + 120; serverlist_fetch_list_running() && http_clock() < end;) {
        serverlist_fetch_update(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(serverlist_fetch_list_running());
    ASSERT_TRUE(ui.click_text("Refresh"));
    EXPECT_STREQ(serverbrowser_address(), "");
}

TEST_F(Browser, DisconnectWindowShowsTheReasonWhileTheMessageLives) {
    // Starts at 100 on the test's clock, so the message lives until 110.
    network_message_show("Kicked", NETWORK_COLOR_RED, NETWORK_DISCONNECT_SECONDS, now);
    struct Case {
        float at;
        bool shown;
    };
    // The three times are worked out once, before the loop changes `now`: 100, 109.9 and 110. The
    // end is exclusive, so at exactly ten seconds the window is gone.
    for (const Case& c : {Case{now, true}, Case{now + 9.9f, true}, Case{now + 10.0f, false}}) {
        now = c.at;
        ui.frame();
        EXPECT_EQ(ui.shows("Disconnected from server"), c.shown) << c.at;
        EXPECT_EQ(ui.shows("Reason:"), c.shown) << c.at;
        EXPECT_EQ(ui.shows("Kicked"), c.shown) << c.at;
    }
    network_message_hide();
}

TEST_F(Browser, UpdateWindowClosesAndOpensTheDownloadPage) {
    serverlist_update_available = true;
    ui.frame();
    ASSERT_TRUE(ui.shows("NEW CLIENT VERSION AVAILABLE!"));
    ASSERT_TRUE(ui.click_text("Go to website"));
    // Opening the page does not close the window; "Close" is still there to be clicked next.
    EXPECT_EQ(g_opened, (std::vector<std::string>{SERVERBROWSER_DOWNLOAD_PAGE}));
    ASSERT_TRUE(ui.click_text("Close"));
    ui.frame();
    EXPECT_FALSE(ui.shows("NEW CLIENT VERSION AVAILABLE!"));
    // Cleared by hand, since neither SetUp nor TearDown assigns this flag.
    serverlist_update_available = false;
}

TEST_F(Browser, NewsLinksOpenOnlyWebAddresses) {
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"http://tessarock.net/news/1", true}, {"https://tessarock.net/", true}, {"HTTP://tessarock.net/", false},
        {"file:///etc/passwd", false},         {"javascript:alert(1)", false},  {"https://a b", false},
        {"https://a\nb", false},               {"", false},                     {"-https://x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(serverbrowser_url_allowed(c.url), c.allowed) << c.url;
    // Null is an ordinary refusal, so a caller need not check for it first.
    EXPECT_FALSE(serverbrowser_url_allowed(nullptr));

    // The pictures are the links: a refused one reaches no opener.
    serverlist_news.resize(2);
    // The refused address comes first and the allowed one second, matching the two icons clicked
    // below.
    std::snprintf(serverlist_news[0].url, sizeof serverlist_news[0].url, "file:///etc/passwd");
    std::snprintf(serverlist_news[1].url, sizeof serverlist_news[1].url, "https://tessarock.net/n");
    for (news_item& n : serverlist_news) {
        n.tilesize = 1.0f;
        std::snprintf(n.caption, sizeof n.caption, "item");
    }
    serverlist_news_loaded = true;
    ui.frame();
    // Icons are numbered like the items: the first belongs to item 0 and the next to item 1.
    for (int icon : {SERVERLIST_NEWS_ICON_FIRST, SERVERLIST_NEWS_ICON_FIRST + 1}) {
        // A copy of what was drawn, taken anew for each icon, so `it` stays valid through the
        // click.
        auto drawn = ui.drawn();
        auto it = std::find_if(drawn.begin(), drawn.end(), [&](const Drawn& d) { return d.icon == icon; });
        ASSERT_NE(it, drawn.end()) << icon;
        ui.click(it->rect.x + it->rect.w / 2, it->rect.y + it->rect.h / 2);
    }
    EXPECT_EQ(g_opened, (std::vector<std::string>{"https://tessarock.net/n"}));
    serverlist_news_loaded = false;
}

// ---- local map files --------------------------------------------------------------------------

TEST_F(Browser, OnlyWholeVxlFilesAreMaps) {
    // A freshly created map is encoded to get a complete file; the bytes are the vector's own, so
    // the map can be freed before they are written.
    voxel_map flat;
    map_create(&flat, MAP_WIDTH, MAP_HEIGHT, MAP_DEPTH, nullptr, 0);
    std::vector<uint8_t> vxl;
    ASSERT_GT(map_encode(&flat, &vxl), 0u);
    map_free(&flat);
    // Binary mode keeps the bytes unchanged on Windows too. The stream is a temporary that closes
    // at the end of the statement, so the file is complete before it is read.
    auto write = [](const char* path, const std::vector<uint8_t>& bytes) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    };
    write("whole.vxl", vxl);
    // The first half of a good file starts correctly, so a check of its beginning alone would not
    // refuse it.
    write("half.vxl", std::vector<uint8_t>(vxl.begin(), vxl.begin() + static_cast<long>(vxl.size() / 2)));
    write("empty.vxl", {});
    std::ofstream("notes.txt") << "this is a shopping list, not a map\n";
    const struct {
        const char* path;
        bool ok;
    } cases[] = {{"whole.vxl", true}, {"half.vxl", false}, {"empty.vxl", false}, {"notes.txt", false},
                 {"missing.vxl", false}};
    for (const auto& c : cases) {
        voxel_map m;
        char why[160] = "";
        EXPECT_EQ(serverbrowser_read_map(c.path, m, why, sizeof why), c.ok) << c.path;
        // A reason is given exactly when the file is refused; a good map must leave the text
        // empty.
        EXPECT_EQ(why[0] != '\0', !c.ok) << c.path;
        // Runs after refused files too, so serverbrowser_read_map has to leave `m` fit to be freed
        // whatever the outcome.
        map_free(&m);
    }

    // Joining the text file explains the refusal and leaves the game's map alone.
    const size_t before = map_store.geometry.size();
    const int width = map_store.width;
    server_join("notes.txt", nullptr);
    ui.frame();
    EXPECT_EQ(hud_current(), &test_screens::serverlist);
    EXPECT_TRUE(ui.shows("Cannot open map"));
    EXPECT_EQ(map_store.geometry.size(), before);
    EXPECT_EQ(map_store.width, width);
    now += SERVERBROWSER_NOTICE_SECONDS;
    ui.frame();
    EXPECT_FALSE(ui.shows("Cannot open map"));

    // An address that cannot be one is refused before any attempt; the notice says why.
    server_join("vxw://1.2.3.256:32887", nullptr);
    // 256 is above the 255 that one part of a dotted IPv4 address can hold.
    ui.frame();
    EXPECT_EQ(hud_current(), &test_screens::serverlist);
    EXPECT_TRUE(ui.shows("Cannot join"));
    const std::vector<std::string> shown = ui.texts();
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const std::string& t) {
        return t.find("dotted") != std::string::npos;
    })) << "the reason, somewhere in the notice's wrapped lines";
}

}  // namespace
