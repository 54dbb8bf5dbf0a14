// The workers' callback from several threads at once while the main thread
// reads and sorts the list under its lock, as the browser does. No sockets:
// the threads stand in for the ping and LAN workers.
#include "network/ping.h"
#include "network/serverlist.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

TEST(PingCallbackMt, WorkersAndBrowserShareTheList) {
    constexpr int LISTED = 64;
    std::vector<server_entry> listed;
    for (int i = 0; i < LISTED; i++) {
        server_entry e{};
        std::snprintf(e.identifier, sizeof e.identifier, "vxw://10.0.0.%d:32887", i);
        std::snprintf(e.name, sizeof e.name, "public %d", i);
        e.ping = -1;
        listed.push_back(e);
    }
    serverlist_set(listed);

    constexpr int LAN = 200;
    std::atomic<bool> go{false};
    std::thread pinger([&] {
        while (!go) {
        }
        for (int i = 0; i < LISTED; i++) {
            char id[SERVERLIST_IDENTIFIER_SIZE];
            std::snprintf(id, sizeof id, "vxw://10.0.0.%d:32887", i);
            serverlist_add_or_ping(nullptr, 0.001 * (i + 1), id);
        }
    });
    std::thread lan([&] {
        while (!go) {
        }
        for (int i = 0; i < LAN; i++) {
            server_entry e{};
            std::snprintf(e.identifier, sizeof e.identifier, "vxw://%d:32882", i);
            std::memcpy(e.country, "LAN", 4);
            serverlist_add_or_ping(&e, 0, nullptr);
        }
    });
    go = true;
    // The browser's frame: read under the lock, sort by a column.
    for (int frame = 0; frame < 200; frame++) {
        std::lock_guard<std::mutex> g(serverlist_lock);
        serverlist_sort(serverlist_entries, frame % 2 ? serverlist_order::PING : serverlist_order::NAME);
        for (const server_entry& e : serverlist_entries)
            ASSERT_LT(strnlen(e.name, sizeof e.name), sizeof e.name);
    }
    pinger.join();
    lan.join();
    // One more answer: the callback leaves the list in its default order.
    server_entry last{};
    std::memcpy(last.country, "LAN", 4);
    serverlist_add_or_ping(&last, 0, nullptr);

    std::lock_guard<std::mutex> g(serverlist_lock);
    ASSERT_EQ(serverlist_entries.size(), size_t(LISTED + LAN + 1));
    for (int i = 0; i <= LAN; i++)
        EXPECT_STREQ(serverlist_entries[size_t(i)].country, "LAN");
    for (int i = LAN + 1; i < LAN + 1 + LISTED; i++)
        EXPECT_GT(serverlist_entries[size_t(i)].ping, 0) << serverlist_entries[size_t(i)].name;
    serverlist_entries.clear();
}

}  // namespace
