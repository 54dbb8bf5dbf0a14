// The occlusion buffer without a window: solid boxes before a camera, and
// boxes behind, beside and between them. "Hidden" must only ever be said of a
// box no line of sight reaches: checked by hand for walls, gaps and the
// camera's own surroundings, and against a ray cast to sample points of
// random boxes among random solids.
#include "view/occlusion.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <cstdint>
#include <vector>

namespace {

constexpr int W = 800, H = 600;

struct camera {
    glm::mat4 projection, view;
    glm::vec3 eye;
};

camera looking(glm::vec3 eye, glm::vec3 at) {
    camera c;
    c.eye = eye;
    c.projection = glm::perspective(glm::radians(70.0f), 4.0f / 3.0f, 0.1f, 192.0f);
    c.view = glm::lookAt(eye, at, glm::vec3(0, 1, 0));
    return c;
}

occlusion_box box(float x0, float y0, float z0, float x1, float y1, float z1) {
    return {glm::vec3(x0, y0, z0), glm::vec3(x1, y1, z1)};
}

occlusion_buffer with(const camera& c, const std::vector<occlusion_box>& solids) {
    occlusion_buffer b;
    occlusion_begin(b, c.projection, c.view, c.eye, W, H);
    for (const occlusion_box& s : solids)
        occlusion_add_box(b, s);
    return b;
}

}  // namespace

TEST(Occlusion, WallsGapsAndTheCamerasSurroundings) {
    // The camera at the origin, 20 above a floor, looking along +z.
    const camera c = looking(glm::vec3(0, 20, 0), glm::vec3(0, 20, 1));
    const occlusion_box wall = box(-10, 0, 30, 10, 30, 32);
    // The same wall with a gap of one block at x 0..1, heights 19..21.
    const std::vector<occlusion_box> holed = {box(-40, 0, 30, 0, 60, 32), box(1, 0, 30, 40, 60, 32),
                                              box(0, 0, 30, 1, 19, 32), box(0, 21, 30, 1, 60, 32)};
    // A gap of a tenth of a block, 60 blocks away: well under a pixel of the buffer.
    const std::vector<occlusion_box> slit = {box(-60, 0, 60, 0.45f, 60, 62), box(0.55f, 0, 60, 60, 60, 62)};
    // Looking down at a floor that reaches behind the camera.
    const camera down = looking(glm::vec3(0, 20, 0), glm::vec3(0, 0, 30));
    struct row {
        const char* name;
        std::vector<occlusion_box> solids;
        occlusion_box target;
        bool hidden;
        const camera* from = nullptr;  // none: c
    };
    const row rows[] = {
        {"behind a wall", {wall}, box(-5, 10, 40, 5, 30, 50), true},
        {"touching the wall's back", {wall}, box(-5, 10, 32, 5, 30, 34), true},
        {"inside the wall itself", {wall}, box(-5, 10, 30.5f, 5, 25, 31.5f), true},
        {"in front of the wall", {wall}, box(-5, 10, 20, 5, 30, 25), false},
        {"a tenth of a block in front of a thin wall", {box(-10, 0, 30, 10, 30, 30.1f)}, box(-5, 10, 29.9f, 5, 25, 31),
         false},
        {"a tenth of a block behind it", {box(-10, 0, 30, 10, 30, 30.1f)}, box(-5, 10, 30.2f, 5, 25, 31), true},
        {"past the wall's end", {wall}, box(15, 15, 40, 25, 25, 42), false},
        {"above the wall", {wall}, box(-5, 61, 100, 5, 90, 110), false},
        {"behind a one-block gap", holed, box(-1, 19, 60, 2, 21, 61), false},
        {"behind the wall away from the gap", holed, box(10, 10, 40, 20, 15, 45), true},
        {"behind a slit narrower than a pixel", slit, box(-2, 18, 90, 2, 22, 91), false},
        {"behind the slit's walls", slit, box(-30, 18, 90, -20, 22, 91), true},
        {"nothing in the way", {}, box(-5, 10, 40, 5, 30, 50), false},
        {"wholly off the screen", {}, box(200, 10, 40, 210, 30, 50), true},
        {"behind the camera: not said to be hidden", {}, box(-5, 10, -50, 5, 30, -40), false},
        {"across the near plane", {wall}, box(-1, 19, -1, 1, 21, 1), false},
        {"from inside a solid box it hides nothing", {box(-10, 10, -10, 10, 30, 10)}, box(-5, 10, 40, 5, 30, 50), false},
        {"under a floor reaching behind the camera", {box(-100, 0, -100, 100, 10, 200)}, box(-5, -20, 40, 5, -10, 50),
         true, &down},
        {"on that floor", {box(-100, 0, -100, 100, 10, 200)}, box(-5, 10, 40, 5, 12, 50), false, &down},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const occlusion_buffer b = with(r.from ? *r.from : c, r.solids);
        EXPECT_EQ(occlusion_box_hidden(b, r.target), r.hidden);
    }
}

TEST(Occlusion, AnUnusableFrameHidesNothing) {
    occlusion_buffer b;
    const glm::mat4 ortho = glm::ortho(0.0f, 800.0f, 0.0f, 600.0f, -1.0f, 1.0f);
    occlusion_begin(b, ortho, glm::mat4(1.0f), glm::vec3(0), W, H);
    occlusion_add_box(b, box(-1000, -1000, -10, 1000, 1000, -5));
    EXPECT_FALSE(occlusion_box_hidden(b, box(0, 0, -50, 1, 1, -40)));
    occlusion_buffer none;
    const camera c = looking(glm::vec3(0), glm::vec3(0, 0, 1));
    occlusion_begin(none, c.projection, c.view, c.eye, 0, 0);  // a window of no size
    occlusion_add_box(none, box(-10, -10, 5, 10, 10, 6));
    EXPECT_FALSE(occlusion_box_hidden(none, box(-1, -1, 20, 1, 1, 21)));
}

namespace {

uint32_t g_random = 12345;
float uniform(float lo, float hi) {
    g_random = g_random * 1664525u + 1013904223u;
    return lo + (hi - lo) * static_cast<float>(g_random >> 8) / static_cast<float>(1u << 24);
}

// Whether the segment from the eye to p crosses a solid box before p.
bool blocked(const glm::vec3& eye, const glm::vec3& p, const std::vector<occlusion_box>& solids) {
    const glm::vec3 d = p - eye;
    for (const occlusion_box& s : solids) {
        float t0 = 0.0f, t1 = 1.0f - 1e-4f;
        bool miss = false;
        for (int a = 0; a < 3 && !miss; a++) {
            if (d[a] == 0.0f) {
                miss = eye[a] <= s.lo[a] || eye[a] >= s.hi[a];
                continue;
            }
            float u0 = (s.lo[a] - eye[a]) / d[a], u1 = (s.hi[a] - eye[a]) / d[a];
            if (u0 > u1)
                std::swap(u0, u1);
            t0 = std::max(t0, u0);
            t1 = std::min(t1, u1);
            miss = t0 >= t1;
        }
        if (!miss)
            return true;
    }
    return false;
}

bool on_screen(const camera& c, const glm::vec3& p) {
    const glm::vec4 q = c.projection * c.view * glm::vec4(p, 1.0f);
    return q.w > 0.1f && std::fabs(q.x) < q.w && std::fabs(q.y) < q.w;
}

}  // namespace

// Random solids before random cameras: every box said to be hidden must have
// each sample point on its faces that the screen shows behind a solid box.
TEST(Occlusion, HiddenBoxesAreBehindSolidsFromEverySamplePoint) {
    int hidden = 0;
    for (int scene = 0; scene < 60; scene++) {
        const glm::vec3 eye(uniform(-5, 5), uniform(5, 30), uniform(-5, 5));
        const camera c = looking(eye, eye + glm::vec3(uniform(-1, 1), uniform(-0.6f, 0.3f), 1.0f));
        std::vector<occlusion_box> solids;
        for (int i = 0; i < 25; i++) {
            const glm::vec3 at(uniform(-40, 40), uniform(-5, 30), uniform(4, 70));
            const glm::vec3 size(uniform(1, 16), uniform(1, 24), uniform(1, 6));
            solids.push_back({at, at + size});
        }
        const occlusion_buffer b = with(c, solids);
        for (int t = 0; t < 40; t++) {
            const glm::vec3 at(uniform(-50, 50), uniform(-10, 40), uniform(10, 110));
            const glm::vec3 size(uniform(0.5f, 8), uniform(0.5f, 8), uniform(0.5f, 8));
            const occlusion_box target{at, at + size};
            if (!occlusion_box_hidden(b, target))
                continue;
            hidden++;
            constexpr int N = 9;
            for (int face = 0; face < 6; face++)
                for (int i = 0; i <= N; i++)
                    for (int j = 0; j <= N; j++) {
                        glm::vec3 p;
                        const int axis = face / 2, u = (axis + 1) % 3, v = (axis + 2) % 3;
                        p[axis] = face % 2 ? target.hi[axis] : target.lo[axis];
                        p[u] = target.lo[u] + (target.hi[u] - target.lo[u]) * static_cast<float>(i) / N;
                        p[v] = target.lo[v] + (target.hi[v] - target.lo[v]) * static_cast<float>(j) / N;
                        if (on_screen(c, p)) {
                            ASSERT_TRUE(blocked(eye, p, solids))
                                << "scene " << scene << " target " << t << ": a point seen at " << p.x << ", " << p.y
                                << ", " << p.z;
                        }
                    }
        }
    }
    EXPECT_GT(hidden, 200) << "the scenes hide enough to say something";
}
