// The player's own server lists: favourites (toggled with the star of a row in
// the browser) and the last joined addresses ("recent"), both kept in
// "servers.ini" beside config.ini. A file of its own, so that config.ini stays
// exactly what its readers expect; its format is two sections of
// "server = IDENTIFIER NAME" lines, the identifier ending at the first blank.
// The file is rewritten whole after every change: a temporary file replaces
// it in one step (platform/fs), so a crash never leaves half a list and a save
// over an existing file works on every system.
//
// Threads: main thread only.
// Tunables: the file name and the list sizes below.
#pragma once

#include "network/serverlist.h"

#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* FAVOURITES_FILE_NAME = "servers.ini";
inline constexpr size_t FAVOURITES_MAX = 64;        // favourites kept; the star does nothing beyond
inline constexpr size_t FAVOURITES_RECENT_MAX = 10; // most recent first
inline constexpr size_t FAVOURITES_FILE_MAX = 64 * 1024;  // a longer file is read only this far

struct favourites_server {
    char identifier[SERVERLIST_IDENTIFIER_SIZE] = {};  // as joined or listed: "vxw://host:port"
    char name[SERVERLIST_NAME_SIZE] = {};               // last name seen; empty when unknown
};

struct favourites_record {
    std::vector<favourites_server> favourites;  // in the order they were starred
    std::vector<favourites_server> recent;      // most recent first, no repeats
};

inline favourites_record favourites;  // the lists of this run (main thread)

// ---- text (pure) -----------------------------------------------------------------
// Reads the file's text: unknown sections and lines are skipped, identifiers
// without "vxw://" refused, repeats dropped, each list cut to its size.
void favourites_parse(std::string_view text, favourites_record& out);
std::string favourites_text(const favourites_record& lists);  // control bytes in names become blanks

// ---- the lists (main thread) ---------------------------------------------------------
void favourites_load();   // from FAVOURITES_FILE_NAME in the working directory; missing: empty lists
bool favourites_save();   // false: not written (the old file stays)
bool favourites_is_favourite(const char* identifier);
bool favourites_is_recent(const char* identifier);
// Stars or unstars; the name is remembered for listing the server while the
// public list cannot be fetched. Saves. Returns whether it is a favourite now.
bool favourites_toggle(const char* identifier, const char* name);
void favourites_add_recent(const char* identifier, const char* name);  // to the front; saves
// One placeholder entry per saved server (favourites first, each identifier
// once): its name (or the identifier when none is known), unknown players "-",
// unknown ping and country.
std::vector<server_entry> favourites_entries();
