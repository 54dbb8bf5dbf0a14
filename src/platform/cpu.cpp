// The system-independent half of platform/cpu: the counting rule and the
// readers of the control-group texts.
#include "platform/cpu.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// A whole decimal integer, nothing else.
bool read_int(std::string_view s, int64_t& out) {
    s = trim(s);
    if (s.empty())
        return false;
    // On overflow from_chars reports an error and leaves out as it was. The end check refuses
    // trailing text: "12x" returns false although out already holds 12, so callers use out only
    // after true.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

double quota_of(int64_t quota, int64_t period) {
    // -1 is how v1 says "no limit"; nothing else non-positive means one.
    if (quota <= 0 || period <= 0)
        return 0.0;
    return static_cast<double>(quota) / static_cast<double>(period);
}

}  // namespace

int cpu_count_rule(int online, int allowed, double quota) {
    int n = 0;
    // Counts of zero or below are skipped, so an unknown source never wins the minimum; the first
    // known one sets n.
    auto take = [&n](int v) {
        if (v > 0)
            n = n > 0 ? std::min(n, v) : v;
    };
    take(online);
    take(allowed);
    // A quota of 1.5 counts as 2. The cap comes before the cast because converting a double beyond
    // int's range is undefined.
    if (quota > 0.0 && std::isfinite(quota))
        take(static_cast<int>(std::min(std::ceil(quota), 1.0e6)));
    return std::max(n, 1);
}

double cpu_quota_v2(std::string_view cpu_max) {
    cpu_max = trim(cpu_max);
    const size_t space = cpu_max.find(' ');
    if (space == std::string_view::npos)
        return 0.0;
    int64_t quota = 0, period = 0;
    if (!read_int(cpu_max.substr(0, space), quota) || !read_int(cpu_max.substr(space + 1), period))
        return 0.0;  // "max": no limit
    return quota_of(quota, period);
}

double cpu_quota_v1(std::string_view quota_us, std::string_view period_us) {
    int64_t quota = 0, period = 0;
    if (!read_int(quota_us, quota) || !read_int(period_us, period))
        return 0.0;
    return quota_of(quota, period);
}

std::string cpu_cgroup_path(std::string_view text, bool v2) {
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline empties text, which ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // hierarchy-id:controllers:path
        const size_t a = line.find(':');
        // A missing first colon carries npos into b, so the one test below covers both.
        const size_t b = a == std::string_view::npos ? a : line.find(':', a + 1);
        if (b == std::string_view::npos)
            continue;
        std::string_view controllers = line.substr(a + 1, b - a - 1);
        // Only the first two colons split the line, so a path holding colons stays whole.
        std::string_view path = trim(line.substr(b + 1));
        if (v2) {
            // "0::/user.slice" gives "/user.slice".
            if (line.substr(0, a) == "0" && controllers.empty())
                return std::string(path);
            continue;
        }
        while (!controllers.empty()) {
            const size_t comma = controllers.find(',');
            // Whole names are compared: "4:cpu,cpuacct:/a" gives "/a", while a line naming only
            // "cpuset" is passed over.
            if (controllers.substr(0, comma) == "cpu")
                return std::string(path);
            controllers = comma == std::string_view::npos ? std::string_view{} : controllers.substr(comma + 1);
        }
    }
    return {};
}
