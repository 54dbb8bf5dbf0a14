// Screenshots and map export: the two global keys that write files. Both act on
// the key press on whatever screen is active and confirm with a red system line
// in the chat history. Main thread only. The map is written inside event
// processing; the screenshot is taken from the next frame, once it is drawn and
// before it is shown, because the back buffer's contents after a swap are
// undefined (an old frame, or nothing, depending on the driver).
//
// Files: "screenshots/%Y-%m-%d_%H-%M-%S.png" (local time) and "vxl/<unix time>.vxl",
// relative to the working directory; start-up creates both directories. Two in
// the same second share a name: the later replaces the earlier.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <vector>

inline constexpr uint32_t SCREENSHOT_CHAT_COLOR = 0x0000FF;  // red, 0x00BBGGRR

void screenshot_save();  // reads the window's colour buffer, writes a PNG
void screenshot_request();         // the key: the next drawn frame is saved
void screenshot_take_requested();  // frame loop, after drawing and before the swap
void map_save();         // writes the map under the read lock

// The pure halves (tests): rows reversed (GL gives the bottom row first) and
// every pixel made opaque; the file names for a given time.
void screenshot_flip_opaque(const uint8_t* bottom_up, int width, int height, std::vector<uint8_t>& top_down);
size_t screenshot_file_name(time_t t, char* out, size_t size);  // "screenshots/…png"; length written
size_t map_save_file_name(time_t t, char* out, size_t size);    // "vxl/….vxl"
// An opaque top-down RGBA picture as RGB PNG bytes (png replaced; alpha
// dropped), compressed with libdeflate: the PNG library's own compressor and
// colour-type search took a third of a second for a 1600 x 1200 menu shot, a
// frame the player waited for. False when it fails.
bool screenshot_encode_png(const std::vector<uint8_t>& rgba, int width, int height, std::vector<unsigned char>& png);
