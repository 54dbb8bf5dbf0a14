// The program's version, as the window title, the browser and the update check
// name it. Constant data: any thread.
#pragma once

inline constexpr const char* VERSION_NUMBER = "v0.1.5";
