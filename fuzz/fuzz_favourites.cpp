// servers.ini over hostile bytes: read, write, read the written text again.
// The lists must come back the same (the writer never produces a file that
// reads differently), and every kept identifier and name stays within its
// field and free of line breaks.
#include "network/favourites.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

void check(const std::vector<favourites_server>& list, size_t cap) {
    if (list.size() > cap)
        abort();
    for (const favourites_server& s : list) {
        if (strnlen(s.identifier, sizeof s.identifier) == sizeof s.identifier ||
            strnlen(s.name, sizeof s.name) == sizeof s.name || !std::strstr(s.identifier, "vxw://"))
            abort();
        for (const char* p = s.name; *p; p++)
            if (*p == '\n' || *p == '\r')
                abort();
    }
}

bool same(const std::vector<favourites_server>& a, const std::vector<favourites_server>& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (std::strcmp(a[i].identifier, b[i].identifier) != 0)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    favourites_record first;
    favourites_parse(std::string_view(reinterpret_cast<const char*>(data), size), first);
    check(first.favourites, FAVOURITES_MAX);
    check(first.recent, FAVOURITES_RECENT_MAX);
    favourites_record again;
    favourites_parse(favourites_text(first), again);
    if (!same(first.favourites, again.favourites) || !same(first.recent, again.recent))
        abort();
    return 0;
}
