// config.ini over hostile bytes: read, save, read the saved text again. Every
// integer setting and every binding must survive the round trip unchanged (the
// writer never produces a file that reads back differently).
#include "core/config.h"
#include "core/log.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct snapshot {
    std::vector<int> ints;
    std::vector<int> keys;
};

snapshot take() {
    const config_settings_record& s = settings;
    snapshot snap;
    snap.ints = {s.xres,          s.yres,          s.multisamples,     s.show_player_arms, s.fullscreen,
                 s.greedy_meshing, s.vsync,        s.show_news,        s.show_fps,         s.volume,
                 s.voxlap_models, s.force_displaylist, s.inverty,      s.smooth_fog,       s.hold_down_sights,
                 s.chat_shadow,   s.ambient_occlusion};
    for (const config_key& k : config_bindings())
        snap.keys.push_back(k.key);
    return snap;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        log_set_level(LOG_LEVEL_WARN);
        return true;
    }();
    (void)quiet;
    std::string text(reinterpret_cast<const char*>(data), size);  // cut at the first zero, as a loaded file is
    config_defaults();
    config_reload_text(text.c_str());
    std::string saved = config_save_text();
    snapshot before = take();
    if (settings.volume < 0 || settings.volume > 10 || !(settings.camera_fov >= 70.0f && settings.camera_fov <= 100.0f) ||
        strnlen(settings.name, sizeof settings.name) >= sizeof settings.name)
        abort();
    config_defaults();
    config_reload_text(saved.c_str());
    snapshot after = take();
    if (before.ints != after.ints || before.keys != after.keys)
        abort();
    return 0;
}
