// Host-name lookups on helper threads, so that nothing that must keep going
// (the frame loop, a ping window) waits on the system's resolver: one lookup
// may take its timeout times its attempts, or never end. A lookup is asked
// with the channel its answer goes to and a tag of the asker's; the asker
// takes the answer from that channel when it looks (channel_try_take). Dotted
// quads are no lookup: dotted_quad_parse (core/dotted_quad) reads them at once.
//
// Threads: resolve_ask from any thread. Each lane has helpers of its own,
// started as lookups wait for one (up to the lane's cap), so that the names of
// a long server list, stuck in a resolver that never answers, cannot hold up
// the lookup of the list host itself. Helpers are detached: one stuck in the
// resolver holds only its own lookup and the channel it answers to, so the
// program's exit never waits for it. A lookup whose asker has let go of its
// channel before a helper took it is dropped unasked.
//
// Tunables: RESOLVE_HOST_HELPERS, RESOLVE_SERVER_HELPERS, RESOLVE_REPLY_CAPACITY.
#pragma once

#include "core/containers.h"

#include <cstdint>
#include <memory>

inline constexpr int RESOLVE_HOST_HELPERS = 4;         // lookups of the HOSTS lane under way at once; more wait their turn
inline constexpr int RESOLVE_SERVER_HELPERS = 8;       // ... of the SERVERS lane
inline constexpr unsigned RESOLVE_REPLY_CAPACITY = 4;  // a reply channel's ring at start (it grows)

enum class resolve_lane : uint8_t {
    HOSTS,    // the program's own: the list, news and version hosts, a join
    SERVERS,  // the servers a list names (there may be thousands)
};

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
void resolve_ask(resolve_lane lane, const char* host, uint32_t tag, std::shared_ptr<resolve_replies> replies);
