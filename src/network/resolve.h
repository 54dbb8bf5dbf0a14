// Host-name lookups on helper threads, so that nothing that must keep going
// (the frame loop, a ping window) waits on the system's resolver: one lookup
// may take its timeout times its attempts, or never end. A lookup is asked
// with the channel its answer goes to and a tag of the asker's; the asker
// takes the answer from that channel when it looks (channel_try_take). Dotted
// quads are no lookup: resolve_numeric reads them at once.
//
// Threads: resolve_ask from any thread. The helpers start as lookups wait for
// one (at most RESOLVE_HELPERS_MAX) and are detached: a helper stuck in the
// resolver holds only its own lookup and the channel it answers to, so the
// program's exit never waits for it.
//
// Tunables: RESOLVE_HELPERS_MAX, RESOLVE_REPLY_CAPACITY.
#pragma once

#include "core/containers.h"

#include <cstdint>
#include <memory>

inline constexpr int RESOLVE_HELPERS_MAX = 8;          // lookups under way at once; more wait their turn
inline constexpr unsigned RESOLVE_REPLY_CAPACITY = 4;  // a reply channel's ring at start (it grows)

struct resolve_answer {
    uint32_t tag = 0;     // the asker's own mark (which of its lookups this is)
    bool found = false;
    uint32_t host = 0;    // the first IPv4 address, network order, when found
};
using resolve_replies = channel<resolve_answer>;

std::shared_ptr<resolve_replies> resolve_replies_create();  // a channel for answers
// Looks `host` up on a helper; the answer goes to `replies` with `tag`, however
// late (the channel lives while a lookup holds it, whether or not the asker
// still looks).
void resolve_ask(const char* host, uint32_t tag, std::shared_ptr<resolve_replies> replies);
bool resolve_numeric(const char* host, uint32_t& network_order);  // a dotted quad; false: a name to look up
int resolve_helpers();  // helpers started so far (tests)
