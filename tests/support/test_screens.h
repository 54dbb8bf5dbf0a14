// Blank records for the program's five screens, registered under their names,
// for tests that drive one screen's callbacks and look at which screen is
// active afterwards. A test fills a record from its module when it needs the
// real callbacks.
#pragma once

#include "screens/hud.h"

namespace test_screens {

inline hud ingame{.render_world = 1};
inline hud serverlist{};
inline hud settings{};
inline hud controls{};
inline hud demo{.render_world = 1};

inline void install() {
    hud_register(hud_screen::INGAME, &ingame);
    hud_register(hud_screen::SERVERLIST, &serverlist);
    hud_register(hud_screen::SETTINGS, &settings);
    hud_register(hud_screen::CONTROLS, &controls);
    hud_register(hud_screen::DEMO, &demo);
}

}  // namespace test_screens
