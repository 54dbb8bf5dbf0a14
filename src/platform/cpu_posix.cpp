// POSIX half of platform/cpu: sysconf for the processors online, the
// affinity mask (Linux), and the control group's quota read from /sys/fs/cgroup.
#include "platform/cpu.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#ifdef __linux__
#include <sched.h>
#endif

namespace {

bool read_file(const std::string& path, std::string& out) {
    std::ifstream f(path);
    if (!f)
        return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

int allowed_processors() {
#ifdef __linux__
    // Sets of growing size until the kernel's mask fits (machines with more
    // processors than a default cpu_set_t holds).
    for (int n = 1024; n <= (1 << 16); n *= 2) {
        cpu_set_t* set = CPU_ALLOC(n);
        if (!set)
            return 0;
        const size_t size = CPU_ALLOC_SIZE(n);
        CPU_ZERO_S(size, set);
        const int r = sched_getaffinity(0, size, set);
        const int count = r == 0 ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (r == 0)
            return count;
    }
#endif
    return 0;
}

// The least quota from the process's group up to the hierarchy's root: a
// limit on a parent group holds for everything under it. Inside a container
// the group's path may name a folder the container does not show, and the
// walk up reaches the folder it does.
double group_quota(const std::string& root, std::string path, bool v2) {
    double least = 0.0;
    for (;;) {
        std::string dir = root + path, a, b;
        double q = 0.0;
        if (v2) {
            if (read_file(dir + "/cpu.max", a))
                q = cpu_quota_v2(a);
        } else if (read_file(dir + "/cpu.cfs_quota_us", a) && read_file(dir + "/cpu.cfs_period_us", b)) {
            q = cpu_quota_v1(a, b);
        }
        if (q > 0.0)
            least = least > 0.0 ? std::min(least, q) : q;
        if (path.empty() || path == "/")
            return least;
        const size_t slash = path.find_last_of('/');
        path = slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
    }
}

double cgroup_quota() {
    std::string text;
    if (!read_file("/proc/self/cgroup", text))
        return 0.0;
    double q = 0.0;
    const std::string v1 = cpu_cgroup_path(text, false);
    if (!v1.empty()) {
        for (const char* root : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
            q = group_quota(root, v1, false);
            if (q > 0.0)
                return q;
        }
    }
    const std::string v2 = cpu_cgroup_path(text, true);
    if (!v2.empty())
        q = group_quota("/sys/fs/cgroup", v2, true);
    return q;
}

}  // namespace

int cpu_usable() {
    static const int n = cpu_count_rule(static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)), allowed_processors(),
                                        cgroup_quota());
    return n;
}
