// The processor count that sizes the thread pools, from made-up system
// answers: the rule over online processors, affinity masks and quotas, and
// the readers of the control-group texts.
#include "platform/cpu.h"

#include <gtest/gtest.h>

#include <string>

TEST(CpuCount, TheLeastOfWhatIsKnownAndAtLeastOne) {
    struct row {
        int online, allowed;
        double quota;
        int want;
    };
    const row rows[] = {
        {15, 15, 0.0, 15},   // nothing restricts
        {15, 2, 0.0, 2},     // taskset -c 0,1 on a large machine
        {2, 15, 0.0, 2},     // a mask wider than what is online
        {15, 15, 2.0, 2},    // a container given two processors' worth of time
        {15, 15, 1.5, 2},    // a share is rounded up
        {15, 15, 0.25, 1},   // a small share still runs one thread
        {15, 4, 8.0, 4},     // the mask is tighter than the quota
        {0, 0, 0.0, 1},      // the system said nothing
        {0, 3, 0.0, 3},
        {-1, -1, -1.0, 1},   // failures reported as negatives
        {8, 8, 1.0e30, 8},   // an absurd quota changes nothing
    };
    for (const row& r : rows)
        EXPECT_EQ(cpu_count_rule(r.online, r.allowed, r.quota), r.want)
            << "online " << r.online << ", allowed " << r.allowed << ", quota " << r.quota;
}

TEST(CpuCount, QuotaTextsOfBothControlGroupVersions) {
    struct v2_row {
        const char* text;
        double want;
    };
    const v2_row v2[] = {
        {"max 100000\n", 0.0}, {"200000 100000\n", 2.0}, {"150000 100000", 1.5}, {"50000 100000", 0.5},
        {"", 0.0},             {"garbage", 0.0},         {"100000", 0.0},        {"-1 100000", 0.0},
        {"100000 0", 0.0},     {"1x 100000", 0.0},
    };
    for (const v2_row& r : v2)
        EXPECT_DOUBLE_EQ(cpu_quota_v2(r.text), r.want) << '"' << r.text << '"';

    struct v1_row {
        const char* quota;
        const char* period;
        double want;
    };
    const v1_row v1[] = {
        {"-1\n", "100000\n", 0.0}, {"200000\n", "100000\n", 2.0}, {"300000", "100000", 3.0},
        {"", "100000", 0.0},       {"200000", "", 0.0},           {"200000", "0", 0.0},
    };
    for (const v1_row& r : v1)
        EXPECT_DOUBLE_EQ(cpu_quota_v1(r.quota, r.period), r.want) << r.quota << " / " << r.period;
}

TEST(CpuCount, TheProcessGroupOfEachVersion) {
    const std::string hybrid =
        "12:pids:/user.slice\n"
        "4:cpu,cpuacct:/docker/abc\n"
        "3:cpuset:/docker/abc\n"
        "0::/user.slice/session-2.scope\n";
    EXPECT_EQ(cpu_cgroup_path(hybrid, false), "/docker/abc");
    EXPECT_EQ(cpu_cgroup_path(hybrid, true), "/user.slice/session-2.scope");
    // "cpuacct" or "cpuset" alone is not the cpu controller.
    EXPECT_EQ(cpu_cgroup_path("2:cpuacct:/a\n3:cpuset:/b\n", false), "");
    EXPECT_EQ(cpu_cgroup_path("1:cpu:/\n", false), "/");
    EXPECT_EQ(cpu_cgroup_path("0::/\n", true), "/");
    EXPECT_EQ(cpu_cgroup_path("0::/only-v2", false), "");
    EXPECT_EQ(cpu_cgroup_path("", true), "");
    EXPECT_EQ(cpu_cgroup_path("no colons here\n", true), "");
}
