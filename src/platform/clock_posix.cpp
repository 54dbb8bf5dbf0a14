// POSIX half of platform/clock.
#include "platform/clock.h"

#include <chrono>

void clock_local(time_t t, struct tm& out) {
    // localtime_r returns null when, for one, the year does not fit tm_year.
    if (!localtime_r(&t, &out))
        out = tm{};
}

double clock_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
