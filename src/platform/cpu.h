// How many processors this process may keep busy: the processors the system
// has online, those the process's affinity mask allows, and the share of
// processor time a control group's quota grants (Linux cgroup v1 and v2), the
// least of the three. Thread pools size themselves from it, so that a process
// pinned to two cores of a large machine, or given two cores' worth of time in
// a container, starts the threads a two-core machine would.
//
// A system module: it includes nothing of ours, so every layer may use it.
// The rule and the readers of the system's texts are pure; cpu_usable reads
// the system once and keeps the answer.
// Threads: any.
#pragma once

#include <string>
#include <string_view>

// The least of what is known (0: not known) of: processors online, processors
// in the affinity mask, and the quota in processors' worth of time, rounded up
// (a quota of 1.5 keeps two threads busy half the time each). At least 1.
int cpu_count_rule(int online, int allowed, double quota);

// A cgroup v2 "cpu.max" text ("max 100000", "150000 100000"): processors'
// worth of time, 0 for no limit or a text that says nothing usable.
double cpu_quota_v2(std::string_view cpu_max);
// cgroup v1: "cpu.cfs_quota_us" (-1: no limit) over "cpu.cfs_period_us".
double cpu_quota_v1(std::string_view quota_us, std::string_view period_us);
// The process's group in /proc/self/cgroup: the "0::" line for v2, the line
// whose controllers include "cpu" for v1; empty when there is none.
std::string cpu_cgroup_path(std::string_view proc_self_cgroup, bool v2);

int cpu_usable();  // the rule applied to this process (computed on the first call)
