#include "view/occlusion.h"

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include <algorithm>
#include <cmath>

namespace {

// Points nearer than this to the eye plane project too far out to bound; a
// box reaching them is never hidden.
constexpr float NEAR_DEPTH = 1.0e-3f;
// A bound counts as hidden only with this much relative room, so that a
// section touching the face of a box in front of it (its own solid ground)
// is never lost to rounding.
constexpr float MARGIN = 1.0e-4f;

float depth_of(const occlusion_buffer& b, const glm::vec3& p) {
    return b.clip[0][3] * p.x + b.clip[1][3] * p.y + b.clip[2][3] * p.z + b.clip[3][3];
}

// Buffer pixel coordinates of a point in front of the eye.
glm::vec2 project(const occlusion_buffer& b, const glm::vec3& p) {
    glm::vec4 c = b.clip * glm::vec4(p, 1.0f);
    return {(c.x / c.w * 0.5f + 0.5f) * static_cast<float>(b.width),
            (c.y / c.w * 0.5f + 0.5f) * static_cast<float>(b.height)};
}

glm::vec3 corner_of(const occlusion_box& box, int i) {
    return {i & 1 ? box.hi.x : box.lo.x, i & 2 ? box.hi.y : box.lo.y, i & 4 ? box.hi.z : box.lo.z};
}

struct pixel_rect {
    int x0, y0, x1, y1;  // inclusive; empty when x0 > x1 or y0 > y1
};

// The buffer pixels the part of the box in front of the eye can touch.
pixel_rect rect_of(const occlusion_buffer& b, const occlusion_box& box) {
    float minx = 1e30f, miny = 1e30f, maxx = -1e30f, maxy = -1e30f;
    auto take = [&](const glm::vec3& p) {
        glm::vec2 s = project(b, p);
        minx = std::min(minx, s.x), maxx = std::max(maxx, s.x);
        miny = std::min(miny, s.y), maxy = std::max(maxy, s.y);
    };
    float w[8];
    for (int i = 0; i < 8; i++) {
        w[i] = depth_of(b, corner_of(box, i));
        if (w[i] > NEAR_DEPTH)
            take(corner_of(box, i));
    }
    // Where the box reaches behind the eye plane, the part in front ends on
    // it: its edges cut there are corners of that part too.
    for (int i = 0; i < 8; i++)
        for (int axis = 0; axis < 3; axis++) {
            int j = i | (1 << axis);
            if (j == i || (w[i] > NEAR_DEPTH) == (w[j] > NEAR_DEPTH))
                continue;
            float f = (NEAR_DEPTH * 2.0f - w[i]) / (w[j] - w[i]);
            take(glm::mix(corner_of(box, i), corner_of(box, j), std::clamp(f, 0.0f, 1.0f)));
        }
    pixel_rect r;
    auto clampi = [](float v, int hi) { return static_cast<int>(std::clamp(v, -1.0f, static_cast<float>(hi))); };
    r.x0 = std::max(0, clampi(std::floor(minx), b.width));
    r.y0 = std::max(0, clampi(std::floor(miny), b.height));
    r.x1 = std::min(b.width - 1, clampi(std::floor(maxx), b.width));
    r.y1 = std::min(b.height - 1, clampi(std::floor(maxy), b.height));
    return r;
}

}  // namespace

void occlusion_begin(occlusion_buffer& b, const glm::mat4& projection, const glm::mat4& view, const glm::vec3& eye,
                     int window_width, int window_height) {
    b.usable = false;
    b.width = std::clamp((window_width + OCCLUSION_SCALE - 1) / OCCLUSION_SCALE, 0, OCCLUSION_MAX_WIDTH);
    b.height = std::clamp((window_height + OCCLUSION_SCALE - 1) / OCCLUSION_SCALE, 0, OCCLUSION_MAX_HEIGHT);
    b.cover.assign(static_cast<size_t>(b.width) * static_cast<size_t>(b.height), 0.0f);
    b.corners.resize(2 * static_cast<size_t>(b.width + 1));
    b.clip = projection * view;
    b.eye = eye;
    if (b.width == 0 || b.height == 0)
        return;
    // Rays through the buffer's pixel corners, from unprojected points of the
    // near and far planes; a perspective frame has the eye at depth 0.
    const glm::dmat4 inverse = glm::inverse(glm::dmat4(b.clip));
    const glm::dvec4 depth_row(b.clip[0][3], b.clip[1][3], b.clip[2][3], b.clip[3][3]);
    if (std::fabs(glm::dot(depth_row, glm::dvec4(glm::dvec3(eye), 1.0))) > 1e-3 ||
        glm::length(glm::dvec3(depth_row)) < 1e-9)
        return;
    auto ray = [&](double px, double py, glm::vec3& out) {
        const double x = px / b.width * 2.0 - 1.0, y = py / b.height * 2.0 - 1.0;
        glm::dvec4 n = inverse * glm::dvec4(x, y, -1.0, 1.0), f = inverse * glm::dvec4(x, y, 1.0, 1.0);
        if (n.w == 0.0 || f.w == 0.0)
            return false;
        const glm::dvec3 d = glm::dvec3(f) / f.w - glm::dvec3(n) / n.w;
        const double per_t = glm::dot(glm::dvec3(depth_row), d);
        if (!(per_t > 0.0))
            return false;
        out = glm::vec3(d / per_t);
        return true;
    };
    glm::vec3 r00, r10, r01;
    if (!ray(0, 0, r00) || !ray(1, 0, r10) || !ray(0, 1, r01))
        return;
    b.ray0 = r00;
    b.ray_dx = r10 - r00;
    b.ray_dy = r01 - r00;
    // The corners' rays are the same for every box of the frame: their
    // inverses once, so that a box's entry needs no division.
    const size_t corners = static_cast<size_t>(b.width + 1) * static_cast<size_t>(b.height + 1);
    for (std::vector<float>& v : b.inverse_rays)
        v.resize(corners);
    size_t i = 0;
    for (int py = 0; py <= b.height; py++)
        for (int px = 0; px <= b.width; px++, i++) {
            const glm::vec3 d = b.ray0 + static_cast<float>(px) * b.ray_dx + static_cast<float>(py) * b.ray_dy;
            for (int a = 0; a < 3; a++)
                // A ray along a slab's planes never crosses them: a huge
                // inverse gives the same answer without infinities.
                b.inverse_rays[a][i] = std::fabs(d[a]) > 1e-20f ? 1.0f / d[a] : std::copysign(1e30f, d[a]);
        }
    b.usable = true;
}

void occlusion_add_box(occlusion_buffer& b, const occlusion_box& box) {
    if (!b.usable)
        return;
    const glm::vec3 e = b.eye;
    if (e.x >= box.lo.x && e.x <= box.hi.x && e.y >= box.lo.y && e.y <= box.hi.y && e.z >= box.lo.z &&
        e.z <= box.hi.z)
        return;  // from inside, a solid box hides nothing
    const pixel_rect r = rect_of(b, box);
    if (r.x0 > r.x1 || r.y0 > r.y1)
        return;
    const int cw = r.x1 - r.x0 + 2;  // corners per row
    float* rows[2] = {b.corners.data(), b.corners.data() + (b.width + 1)};
    const glm::vec3 lo = box.lo - e, hi = box.hi - e;
    // Inverse depth where the corner's ray enters the box; 0 where it misses.
    // Over the rays that hit a convex box that is the least of affine
    // functions, so its least value over a pixel lies at one of its corners.
    // A row of corners at a time, in plain loops over the rays' inverses.
    const size_t stride = static_cast<size_t>(b.width + 1);
    auto entries = [&](int py, float* out) {
        const size_t at = static_cast<size_t>(py) * stride + static_cast<size_t>(r.x0);
        const float* ix = b.inverse_rays[0].data() + at;
        const float* iy = b.inverse_rays[1].data() + at;
        const float* iz = b.inverse_rays[2].data() + at;
        for (int i = 0; i < cw; i++) {
            const float x0 = lo.x * ix[i], x1 = hi.x * ix[i];
            const float y0 = lo.y * iy[i], y1 = hi.y * iy[i];
            const float z0 = lo.z * iz[i], z1 = hi.z * iz[i];
            const float t_in = std::max(std::max(0.0f, std::min(x0, x1)), std::max(std::min(y0, y1), std::min(z0, z1)));
            const float t_out = std::min(std::min(std::max(x0, x1), std::max(y0, y1)), std::max(z0, z1));
            out[i] = t_in > 0.0f && t_in <= t_out ? 1.0f / t_in : 0.0f;
        }
    };
    entries(r.y0, rows[0]);
    for (int py = r.y0; py <= r.y1; py++) {
        entries(py + 1, rows[1]);
        const float* bottom = rows[0];
        const float* top = rows[1];
        float* out = b.cover.data() + static_cast<size_t>(py) * static_cast<size_t>(b.width) + r.x0;
        for (int i = 0; i < cw - 1; i++) {
            const float v = std::min(std::min(bottom[i], bottom[i + 1]), std::min(top[i], top[i + 1]));
            out[i] = std::max(out[i], v);
        }
        std::swap(rows[0], rows[1]);
    }
}

bool occlusion_box_hidden(const occlusion_buffer& b, const occlusion_box& box) {
    if (!b.usable)
        return false;
    float nearest = 1e30f;
    for (int i = 0; i < 8; i++)
        nearest = std::min(nearest, depth_of(b, corner_of(box, i)));
    if (!(nearest > NEAR_DEPTH))
        return false;
    const pixel_rect r = rect_of(b, box);
    if (r.x0 > r.x1 || r.y0 > r.y1)
        return true;  // wholly off the screen
    const float need = (1.0f / nearest) * (1.0f + MARGIN);
    for (int py = r.y0; py <= r.y1; py++) {
        const float* row = b.cover.data() + static_cast<size_t>(py) * static_cast<size_t>(b.width);
        for (int px = r.x0; px <= r.x1; px++)
            if (!(row[px] > need))
                return false;
    }
    return true;
}
