#include "network/favourites.h"

#include "core/log.h"
#include "platform/fs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

enum class section : uint8_t { NONE, FAVOURITES, RECENT };

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

void copy_field(char* dst, size_t size, std::string_view src) {
    size_t n = std::min(src.size(), size - 1);
    if (n > 0)  // an empty view may have no data at all
        std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
    // Names come from servers: a line break or other control byte would end
    // the line in the file, and nothing in a name needs one.
    for (size_t i = 0; i < n; i++)
        if (static_cast<unsigned char>(dst[i]) < 0x20 || dst[i] == 0x7F)
            dst[i] = ' ';
}

favourites_server make(std::string_view identifier, std::string_view name) {
    favourites_server s;
    copy_field(s.identifier, sizeof s.identifier, identifier);
    copy_field(s.name, sizeof s.name, name);
    return s;
}

bool same(const favourites_server& s, const char* identifier) {
    return std::strncmp(s.identifier, identifier, sizeof s.identifier) == 0;
}

std::vector<favourites_server>::iterator find(std::vector<favourites_server>& list, const char* identifier) {
    for (auto it = list.begin(); it != list.end(); ++it)
        if (same(*it, identifier))
            return it;
    return list.end();
}

// An address the browser can join and the file can hold on one line.
bool usable(std::string_view identifier) {
    for (char c : identifier)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            return false;
    return identifier.size() < SERVERLIST_IDENTIFIER_SIZE && identifier.find("vxw://") != std::string_view::npos;
}

void add_unique(std::vector<favourites_server>& list, size_t cap, const favourites_server& s) {
    if (list.size() >= cap || find(list, s.identifier) != list.end())
        return;
    list.push_back(s);
}

void append_line(std::string& out, const favourites_server& s) {
    favourites_server clean = make(std::string_view(s.identifier, strnlen(s.identifier, sizeof s.identifier)),
                                   std::string_view(s.name, strnlen(s.name, sizeof s.name)));
    out += "server = ";
    out += clean.identifier;
    if (clean.name[0]) {
        out += ' ';
        out += clean.name;
    }
    out += "\n";
}

}  // namespace

void favourites_parse(std::string_view text, favourites_record& out) {
    out = favourites_record{};
    text = text.substr(0, FAVOURITES_FILE_MAX);
    section current = section::NONE;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            if (line == "[favourites]")
                current = section::FAVOURITES;
            else if (line == "[recent]")
                current = section::RECENT;
            else
                current = section::NONE;
            continue;
        }
        size_t eq = line.find('=');
        if (current == section::NONE || eq == std::string_view::npos || trim(line.substr(0, eq)) != "server")
            continue;
        std::string_view value = trim(line.substr(eq + 1));
        size_t blank = value.find_first_of(" \t");
        std::string_view identifier = value.substr(0, blank);
        std::string_view name = blank == std::string_view::npos ? std::string_view() : trim(value.substr(blank));
        if (!usable(identifier))
            continue;
        if (current == section::FAVOURITES)
            add_unique(out.favourites, FAVOURITES_MAX, make(identifier, name));
        else
            add_unique(out.recent, FAVOURITES_RECENT_MAX, make(identifier, name));
    }
}

std::string favourites_text(const favourites_record& lists) {
    std::string out = "[favourites]\n";
    for (const favourites_server& s : lists.favourites)
        append_line(out, s);
    out += "\n[recent]\n";
    for (const favourites_server& s : lists.recent)
        append_line(out, s);
    return out;
}

void favourites_load() {
    favourites = favourites_record{};
    FILE* f = fs_open(FAVOURITES_FILE_NAME, "rb");
    if (!f)
        return;
    std::string text(FAVOURITES_FILE_MAX, '\0');
    size_t n = std::fread(text.data(), 1, text.size(), f);
    std::fclose(f);
    text.resize(n);
    favourites_parse(text, favourites);
}

bool favourites_save() {
    const std::string text = favourites_text(favourites);
    if (!fs_write_replace(FAVOURITES_FILE_NAME, text.data(), text.size())) {
        LOG_WARN("Could not write %s", FAVOURITES_FILE_NAME);
        return false;
    }
    return true;
}

bool favourites_is_favourite(const char* identifier) {
    return identifier && find(favourites.favourites, identifier) != favourites.favourites.end();
}

bool favourites_is_recent(const char* identifier) {
    return identifier && find(favourites.recent, identifier) != favourites.recent.end();
}

bool favourites_toggle(const char* identifier, const char* name) {
    if (!identifier || !usable(identifier))
        return false;
    auto it = find(favourites.favourites, identifier);
    bool now_favourite;
    if (it != favourites.favourites.end()) {
        favourites.favourites.erase(it);
        now_favourite = false;
    } else {
        if (favourites.favourites.size() >= FAVOURITES_MAX)
            return false;
        favourites.favourites.push_back(make(identifier, name ? name : ""));
        now_favourite = true;
    }
    favourites_save();
    return now_favourite;
}

void favourites_add_recent(const char* identifier, const char* name) {
    if (!identifier || !usable(identifier))
        return;
    favourites_server s = make(identifier, name ? name : "");
    auto it = find(favourites.recent, identifier);
    // A join by typed address has no name: keep the one seen before.
    if (it != favourites.recent.end()) {
        if (!s.name[0])
            std::memcpy(s.name, it->name, sizeof s.name);
        favourites.recent.erase(it);
    }
    favourites.recent.insert(favourites.recent.begin(), s);
    if (favourites.recent.size() > FAVOURITES_RECENT_MAX)
        favourites.recent.resize(FAVOURITES_RECENT_MAX);
    favourites_save();
}

std::vector<server_entry> favourites_entries() {
    std::vector<server_entry> out;
    auto add = [&](const favourites_server& s) {
        for (const server_entry& e : out)
            if (std::strncmp(e.identifier, s.identifier, sizeof e.identifier) == 0)
                return;
        server_entry e{};
        e.players_current = -1;
        e.players_max = 0;
        e.ping = -1;
        std::memcpy(e.identifier, s.identifier, sizeof e.identifier);
        std::snprintf(e.name, sizeof e.name, "%s", s.name[0] ? s.name : s.identifier);
        out.push_back(e);
    };
    for (const favourites_server& s : favourites.favourites)
        add(s);
    for (const favourites_server& s : favourites.recent)
        add(s);
    return out;
}
