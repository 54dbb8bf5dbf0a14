/*
 * Checks the matrix stack, the frustum box test and the matrix operations against values worked
 * out by hand. The stack and the projection, view and plane globals outlive a test, so the stack
 * tests start with a reset, and the frustum test sets both matrices before it calls
 * frustum_update. Errors of the stack are seen through the captured log, whose text includes the
 * source line of the message.
 */
#include "core/log.h"
#include "core/matrix.h"

#include <gtest/gtest.h>

#include "log_capture.h"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

namespace {

// Tags an identity matrix with k in its x translation, so a popped matrix shows which push it came
// from.
glm::mat4 numbered(float k) {
    glm::mat4 m(1.0f);
    m[3][0] = k;
    return m;
}

// Pushes 1 to 9: the ninth is dropped, so the pop returns 8 and leaves a depth of 7.
TEST(MatrixStack, OverflowKeepsTheEighthAndLogsOnce) {
    matrix_stack_reset();
    std::string log = capture_log([] {
        for (int i = 1; i <= 9; i++)
            matrix_push(numbered(float(i)));
    });
    EXPECT_NE(log.find("FATAL matrix:66: Matrix stack overflow!\n"), std::string::npos) << log;
    // Searching from one past the first hit finds nothing when the word was logged once.
    EXPECT_EQ(log.find("overflow", log.find("overflow") + 1), std::string::npos);
    glm::mat4 m(1.0f);
    matrix_pop(m);
    EXPECT_EQ(m[3][0], 8.0f);
    EXPECT_EQ(matrix_stack_depth(), 7);
    matrix_stack_reset();
}

TEST(MatrixStack, UnderflowLeavesMatrixUnchanged) {
    matrix_stack_reset();
    // Static storage lets the lambda use m without a capture.
    static glm::mat4 m;
    m = numbered(5.0f);
    std::string log = capture_log([] { matrix_pop(m); });
    EXPECT_NE(log.find("FATAL matrix:75: Matrix stack underflow!\n"), std::string::npos) << log;
    EXPECT_EQ(m[3][0], 5.0f);
    EXPECT_EQ(matrix_stack_depth(), 0);
}

TEST(MatrixStack, PushPopRoundTrip) {
    matrix_stack_reset();
    glm::mat4 m = numbered(3.0f);
    matrix_push(m);
    matrix_translate(m, 1, 2, 3);
    matrix_pop(m);
    EXPECT_EQ(m, numbered(3.0f));
}

struct FrustumCase {
    const char* what;
    float x, y, z, h, top;
    int expected;
};

TEST(Frustum, BoxTests) {
    // Eye at the origin looking down -z (GL's default), 90° field of view.
    matrix_perspective(matrix_projection, float(std::numbers::pi / 2), 1.0f, 0.1f, 100.0f);
    matrix_lookat(matrix_view, {0, 0, 0}, {0, 0, -1}, {0, 1, 0});
    frustum_update();
    for (const glm::vec4& p : frustum_planes)
        EXPECT_NEAR(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z), 1.0f, 1e-5f);
    // At 90° the view is as wide to each side as it is deep: at depth 10 the left edge is x = -10,
    // which cuts that box (1), while x = 50 lies outside (0).
    const FrustumCase cases[] = {
        {"small box ahead", 0, 0, -10, 1, 1, 2},
        {"box behind the eye", 0, 0, 10, 1, 1, 0},
        {"box beyond the far plane", 0, 0, -200, 1, 1, 0},
        {"box straddling the left edge", -10, 0, -10, 1, 1, 1},
        {"box far to the right", 50, 0, -10, 1, 1, 0},
        {"tall box reaching into view from below", 0, -30, -10, 1, 40, 1},
        {"box around the eye", 0, 0, 0, 1, 1, 1},
    };
    for (const FrustumCase& c : cases)
        EXPECT_EQ(frustum_box_test(c.x, c.y, c.z, c.h, c.top), c.expected) << c.what;
}

TEST(MatrixOps, LookAtMatchesGlConventions) {
    glm::mat4 v;
    matrix_lookat(v, {1, 2, 3}, {1, 2, 2}, {0, 1, 0});
    glm::vec4 p = matrix_vector(v, {1, 2, 1, 1});  // two units ahead of the eye
    EXPECT_NEAR(p.x, 0, 1e-6);
    EXPECT_NEAR(p.y, 0, 1e-6);
    EXPECT_NEAR(p.z, -2, 1e-6);
    glm::mat4 m(1.0f);
    matrix_rotate(m, float(std::numbers::pi / 2), 0, 1, 0);
    glm::vec4 r = matrix_vector(m, {1, 0, 0, 1});
    EXPECT_NEAR(r.z, -1, 1e-6);
    glm::mat4 unchanged(1.0f);
    // A zero axis has no direction to normalise; the matrix must stay as it was.
    matrix_rotate(unchanged, 1.0f, 0, 0, 0);
    EXPECT_EQ(unchanged, glm::mat4(1.0f));
}

}  // namespace
