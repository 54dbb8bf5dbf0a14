// Occlusion culling on the CPU: a small depth buffer over the frame that
// records, per pixel, how near a point must be to be seen past the solid boxes
// drawn into it, and the test whether a box lies wholly behind them. The world
// pass draws the nearest chunk sections first, adds the solid boxes of each
// section it keeps, and skips sections whose bounds are hidden: their
// fragments would all fail the depth test.
//
// Both halves are conservative. A pixel takes a box's depth only when the whole
// pixel is covered by the box, and then the box's farthest front point over
// the pixel; a bound is hidden only when every pixel it touches is covered by
// a box nearer than the bound's nearest point. A solid box is only ever in
// front of what it hides, so a chunk seen through an opening narrower than a
// pixel of this buffer is still drawn.
//
// Depths are distances along the view direction (eye-space w); the buffer
// keeps their inverses, which are affine over the screen on each plane.
//
// Threads: any, on a buffer of its own (the world pass: main thread).
// Tunables: OCCLUSION_SCALE, OCCLUSION_MAX_WIDTH, OCCLUSION_MAX_HEIGHT.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <cstdint>
#include <vector>

inline constexpr int OCCLUSION_SCALE = 4;          // window pixels per buffer pixel, each way
inline constexpr int OCCLUSION_MAX_WIDTH = 320;    // buffer size caps for large windows
inline constexpr int OCCLUSION_MAX_HEIGHT = 240;

// An axis-aligned box in scene coordinates (x, height, map y).
struct occlusion_box {
    glm::vec3 lo, hi;
};

struct occlusion_buffer {
    int width = 0, height = 0;
    glm::mat4 clip{1.0f};       // projection * view of the frame
    glm::vec3 eye{0.0f};
    // The ray through pixel corner (px, py) of the buffer is eye + t * (ray0 +
    // px * ray_dx + py * ray_dy), scaled so that t is the point's depth.
    glm::vec3 ray0{0.0f}, ray_dx{0.0f}, ray_dy{0.0f};
    std::vector<float> cover;   // per pixel: inverse depth a point must exceed to be seen; 0 = open
    std::vector<float> inverse_rays[3];  // per pixel corner, row by row: 1 / the ray's x, y and z
    std::vector<float> corners; // scratch: two rows of corner entries
    bool usable = false;        // the matrices gave a proper perspective frame
};

// Starts a frame: the buffer sized for a window of width x height pixels,
// everything open. eye is the camera position the view matrix was built from.
void occlusion_begin(occlusion_buffer& b, const glm::mat4& projection, const glm::mat4& view, const glm::vec3& eye,
                     int window_width, int window_height);
// Everything behind the box (which must be solid throughout) is hidden.
void occlusion_add_box(occlusion_buffer& b, const occlusion_box& box);
// True when no point of the box can be seen past what was added so far.
bool occlusion_box_hidden(const occlusion_buffer& b, const occlusion_box& box);
