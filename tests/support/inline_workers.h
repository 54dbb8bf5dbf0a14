// The client's helper threads' work done on the calling thread, in order, for
// tests and benchmarks that must draw the same frames on every run: the
// floating-group searches the frame's edits queued, then the meshing of every
// chunk they (or a map load) dirtied, then the upload of the meshes. Start the
// world without its worker (world_init(false)) and the chunk grid with none
// either (chunk_init_workers(1), then chunk_shutdown()).
#pragma once

#include "view/chunk.h"
#include "world/map.h"
#include "world/world.h"

#include <memory>
#include <mutex>
#include <shared_mutex>

struct inline_workers {
    floating_search search;
    std::unique_ptr<chunk_snapshot> snapshot = std::make_unique<chunk_snapshot>();
    inline_workers() { floating_search_init(search); }

    void settle() {
        floating_job job;
        while (floating_queue_take(job)) {
            falling_block fb;
            if (floating_process(search, job, fb))
                floating_results_put(std::move(fb));
        }
        chunk_queue_dirty();
        chunk_job cj;
        while (channel_try_take(chunk_queue, cj)) {
            {
                std::shared_lock<std::shared_mutex> read(map_lock);
                chunk_snapshot_take(map_store, cj.x, cj.y, *snapshot);
            }
            chunk_result result;
            chunk_build(*snapshot, cj, result);
            channel_put(chunk_results, std::move(result));
        }
        chunk_upload_results();  // GL: the meshes to the driver
    }
};
