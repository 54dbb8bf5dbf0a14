// The saved servers: servers.ini read and written (hostile names, repeats,
// caps, lines that are not ours), the recent list's order, and the list's
// placeholders for saved servers that no list names.
#include "network/favourites.h"
#include "network/serverlist.h"

#include "test_menus_fixture.h"

using namespace menus_test;

namespace {

std::vector<std::string> ids(const std::vector<favourites_server>& list) {
    std::vector<std::string> out;
    for (const favourites_server& s : list)
        out.push_back(s.identifier);
    return out;
}

TEST(FavouritesFile, ReadsOurLinesAndSkipsTheRest) {
    favourites_record r;
    favourites_parse("; kept by hand\r\n[favourites]\r\nserver = vxw://1.2.3.4:32887 The Big One\r\n"
                     "server=vxw://5.6.7.8\r\nserver = vxw://1.2.3.4:32887 again\r\nserver = http://not.ours\r\n"
                     "other = vxw://9.9.9.9\r\n[elsewhere]\r\nserver = vxw://6.6.6.6\r\n"
                     "[recent]\nserver = vxw://16777343:32882\n"
                     "server = vxw://this-identifier-is-far-too-long-to-be-one:1\n",
                     r);
    EXPECT_EQ(ids(r.favourites), (std::vector<std::string>{"vxw://1.2.3.4:32887", "vxw://5.6.7.8"}));
    EXPECT_STREQ(r.favourites[0].name, "The Big One");
    EXPECT_STREQ(r.favourites[1].name, "");
    EXPECT_EQ(ids(r.recent), (std::vector<std::string>{"vxw://16777343:32882"}));

    // Written and read back the same; a server's line break cannot end a line.
    r.favourites[1] = favourites_server{};
    std::snprintf(r.favourites[1].identifier, sizeof r.favourites[1].identifier, "vxw://5.6.7.8");
    std::snprintf(r.favourites[1].name, sizeof r.favourites[1].name, "two\nlines\r[x]");
    const std::string text = favourites_text(r);
    EXPECT_NE(text.find("server = vxw://5.6.7.8 two lines [x]\n"), std::string::npos) << text;
    favourites_record back;
    favourites_parse(text, back);
    EXPECT_EQ(ids(back.favourites), ids(r.favourites));
    EXPECT_EQ(ids(back.recent), ids(r.recent));
    EXPECT_STREQ(back.favourites[1].name, "two lines [x]");
}

struct Favourites : ScratchDir {
    void SetUp() override {
        ScratchDir::SetUp();
        favourites = favourites_record{};
        serverlist_set_saved({});
        serverlist_reset();
    }
    void TearDown() override {
        favourites = favourites_record{};
        serverlist_set_saved({});
        serverlist_reset();
        ScratchDir::TearDown();
    }
};

TEST_F(Favourites, RecentKeepsTheLastTenJoinsNewestFirstAndSurvivesARestart) {
    for (int i = 0; i < 12; i++)
        favourites_add_recent(("vxw://10.0.0." + std::to_string(i)).c_str(), "");
    favourites_add_recent("vxw://10.0.0.5", "Five");  // joined again: to the front, once
    favourites_add_recent("vxw://10.0.0.5", nullptr); // by typed address: the name stays
    ASSERT_EQ(favourites.recent.size(), FAVOURITES_RECENT_MAX);
    EXPECT_STREQ(favourites.recent[0].identifier, "vxw://10.0.0.5");
    EXPECT_STREQ(favourites.recent[0].name, "Five");
    EXPECT_STREQ(favourites.recent[1].identifier, "vxw://10.0.0.11");
    EXPECT_STREQ(favourites.recent[9].identifier, "vxw://10.0.0.2");
    favourites_add_recent("not an address", "x");
    EXPECT_TRUE(favourites_toggle("vxw://10.0.0.11", "Eleven"));

    const std::vector<std::string> recent = ids(favourites.recent);
    favourites = favourites_record{};
    favourites_load();
    EXPECT_EQ(ids(favourites.recent), recent);
    EXPECT_TRUE(favourites_is_favourite("vxw://10.0.0.11"));
    EXPECT_FALSE(favourites_toggle("vxw://10.0.0.11", "Eleven"));
    EXPECT_FALSE(favourites_is_favourite("vxw://10.0.0.11"));
    EXPECT_TRUE(favourites_is_recent("vxw://10.0.0.11"));
    EXPECT_FALSE(std::filesystem::exists("servers.ini.tmp"));
    // The configuration file is not touched.
    EXPECT_EQ(read_file("config.ini"), "");
}

// Every save replaces the file that the one before wrote: two in a row both
// reach the disk (a replacement that refuses an existing target, as the C
// library's rename does on Windows, would keep only the first).
TEST_F(Favourites, TwoSavesInARowAreBothOnDisk) {
    ASSERT_TRUE(favourites_toggle("vxw://10.0.0.1:32887", "One"));
    ASSERT_TRUE(std::filesystem::exists("servers.ini"));
    ASSERT_TRUE(favourites_toggle("vxw://10.0.0.2:32887", "Two"));
    favourites_record on_disk;
    favourites_parse(read_file("servers.ini"), on_disk);
    EXPECT_EQ(ids(on_disk.favourites), (std::vector<std::string>{"vxw://10.0.0.1:32887", "vxw://10.0.0.2:32887"}));
    EXPECT_FALSE(std::filesystem::exists("servers.ini.tmp"));
}

server_entry listed(const char* id, const char* name, int players, const char* country = "DE") {
    server_entry e{};
    std::snprintf(e.identifier, sizeof e.identifier, "%s", id);
    std::snprintf(e.name, sizeof e.name, "%s", name);
    std::snprintf(e.country, sizeof e.country, "%s", country);
    e.players_current = players;
    e.players_max = 32;
    e.ping = -1;
    return e;
}

std::vector<std::string> listed_names() {
    std::lock_guard<std::mutex> guard(serverlist_lock);
    std::vector<std::string> out;
    for (const server_entry& e : serverlist_entries)
        out.push_back(std::string(e.name) + (e.players_current < 0 ? "?" : ""));
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(Favourites, SavedServersStandInUntilAListNamesThem) {
    favourites_toggle("vxw://1.1.1.1:1", "Starred");
    favourites_add_recent("vxw://2.2.2.2:2", "Visited");
    serverlist_set_saved(favourites_entries());
    EXPECT_EQ(listed_names(), (std::vector<std::string>{"Starred?", "Visited?"}));

    // A LAN server answers, then the public list arrives naming one saved server.
    server_entry lan = listed("vxw://16777343:32887", "Basement", 1, "LAN");
    serverlist_add_or_ping(&lan, 0, nullptr);
    serverlist_add_or_ping(&lan, 0, nullptr);  // a second answer is not a second server
    serverlist_set({listed("vxw://1.1.1.1:1", "Starred now", 7), listed("vxw://3.3.3.3:3", "Public", 2)});
    EXPECT_EQ(listed_names(), (std::vector<std::string>{"Basement", "Public", "Starred now", "Visited?"}));

    // Unstarred and forgotten: a placeholder goes, a listed server stays.
    favourites = favourites_record{};
    serverlist_set_saved(favourites_entries());
    EXPECT_EQ(listed_names(), (std::vector<std::string>{"Basement", "Public", "Starred now"}));

    // A LAN answer replaces the placeholder of the same server.
    favourites_add_recent("vxw://16777343:32899", "Attic (saved)");
    serverlist_set_saved(favourites_entries());
    server_entry attic = listed("vxw://16777343:32899", "Attic", 0, "LAN");
    serverlist_add_or_ping(&attic, 0, nullptr);
    EXPECT_EQ(listed_names(), (std::vector<std::string>{"Attic", "Basement", "Public", "Starred now"}));
    serverlist_reset();  // a refresh: only the saved servers until something answers
    EXPECT_EQ(listed_names(), (std::vector<std::string>{"Attic (saved)?"}));
}

}  // namespace
