#include "network/resolve.h"

#include "network/network.h"

#include <enet/enet.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace {

struct lookup {
    std::string host;
    uint32_t tag = 0;
    std::shared_ptr<resolve_replies> replies;
};

// A lane's queue and counts. Each helper holds its pool too, so a helper
// still in the resolver when the program ends never meets a destroyed queue.
struct pool {
    channel<lookup> queue;
    int cap = 0;
    std::atomic<int> helpers{0};
    std::atomic<int> idle{0};  // helpers waiting for a lookup
};

std::shared_ptr<pool> make_pool(int cap) {
    auto made = std::make_shared<pool>();
    made->cap = cap;
    if (!channel_create(made->queue, RESOLVE_REPLY_CAPACITY))
        LOG_FATAL_ALLOC("resolve_ask");
    return made;
}

std::shared_ptr<pool> lane_pool(resolve_lane lane) {
    static const std::shared_ptr<pool> hosts = make_pool(RESOLVE_HOST_HELPERS);
    static const std::shared_ptr<pool> servers = make_pool(RESOLVE_SERVER_HELPERS);
    return lane == resolve_lane::HOSTS ? hosts : servers;
}

// Locks: the queue's and the reply channel's own, one at a time; none while
// the resolver runs.
void helper(std::shared_ptr<pool> p) {
    for (;;) {
        lookup job;
        p->idle++;
        channel_take(p->queue, job);
        p->idle--;
        if (job.replies.use_count() == 1)
            continue;  // nobody waits for this answer any more
        resolve_answer answer;
        answer.tag = job.tag;
        ENetAddress address{};
        if (enet_address_set_host(&address, job.host.c_str()) == 0) {
            answer.found = true;
            answer.host = address.host;
        }
        channel_put(*job.replies, answer);
    }
}

}  // namespace

std::shared_ptr<resolve_replies> resolve_replies_create() {
    auto replies = std::make_shared<resolve_replies>();
    if (!channel_create(*replies, RESOLVE_REPLY_CAPACITY))
        LOG_FATAL_ALLOC("resolve_replies_create");
    return replies;
}

void resolve_ask(resolve_lane lane, const char* host, uint32_t tag, std::shared_ptr<resolve_replies> replies) {
    std::shared_ptr<pool> p = lane_pool(lane);
    // A helper more when none waits, up to the cap: a lookup stuck in the
    // resolver holds up no other while helpers are left.
    int running = p->helpers.load();
    while (p->idle.load() == 0 && running < p->cap) {
        if (p->helpers.compare_exchange_weak(running, running + 1)) {
            std::thread(helper, p).detach();
            break;
        }
    }
    channel_put(p->queue, lookup{host ? host : "", tag, std::move(replies)});
}


