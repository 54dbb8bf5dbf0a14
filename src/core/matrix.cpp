/*
 * Holds the current model, view and projection matrices as globals, saves and restores them on a
 * small fixed stack, and turns them into fixed-function GL state and view-frustum planes. The
 * transform helpers either overwrite the matrix they are given or multiply it on the right, so the
 * transform added last acts first on a point. Nothing is forwarded automatically: GL sees a
 * changed matrix only after an upload call, and frustum_box_test works with the planes left by the
 * latest frustum_update.
 */
#include "core/matrix.h"

#include "core/log.h"

#include <GL/glew.h>

#include <cmath>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

glm::mat4 matrix_model(1.0f);
glm::mat4 matrix_view(1.0f);
glm::mat4 matrix_projection(1.0f);
glm::vec4 frustum_planes[6];

namespace {

glm::mat4 g_stack[MATRIX_STACK_DEPTH];
int g_depth = 0;

// The stack's messages carry fixed source lines that players' bug reports have
// always quoted; keep them stable when this file changes.
constexpr int OVERFLOW_LINE = 66;
constexpr int UNDERFLOW_LINE = 75;

}  // namespace

void matrix_push(const glm::mat4& m) {
    // The check precedes the write because at depth 8 slots 0 to 7 are taken and g_stack[8] lies
    // outside the array.
    if (g_depth >= MATRIX_STACK_DEPTH) {
        log_message(LOG_LEVEL_FATAL, "matrix", OVERFLOW_LINE, "Matrix stack overflow!");
        return;
    }
    g_stack[g_depth++] = m;
}

void matrix_pop(glm::mat4& m) {
    if (g_depth < 1) {
        log_message(LOG_LEVEL_FATAL, "matrix", UNDERFLOW_LINE, "Matrix stack underflow!");
        return;
    }
    // g_depth counts saved matrices, so with 3 saved the newest is in slot 2 and is read after the
    // decrement.
    m = g_stack[--g_depth];
}

int matrix_stack_depth() { return g_depth; }
void matrix_stack_reset() { g_depth = 0; }

void matrix_identity(glm::mat4& m) { m = glm::mat4(1.0f); }
void matrix_translate(glm::mat4& m, float x, float y, float z) { m = glm::translate(m, glm::vec3(x, y, z)); }

void matrix_rotate(glm::mat4& m, float angle, float x, float y, float z) {
    glm::vec3 axis(x, y, z);
    // glm::rotate normalises the axis, so a zero vector would fill the matrix with NaN.
    if (glm::dot(axis, axis) <= 0.0f)
        return;  // no axis: nothing to rotate about
    m = glm::rotate(m, angle, axis);
}

void matrix_scale(glm::mat4& m, float s) { m = glm::scale(m, glm::vec3(s)); }
void matrix_scale3(glm::mat4& m, float x, float y, float z) { m = glm::scale(m, glm::vec3(x, y, z)); }
void matrix_multiply(glm::mat4& m, const glm::mat4& by) { m = m * by; }

void matrix_perspective(glm::mat4& m, float fovy, float aspect, float near, float far) {
    m = glm::perspective(fovy, aspect, near, far);
}

void matrix_ortho(glm::mat4& m, float left, float right, float bottom, float top, float near, float far) {
    m = glm::ortho(left, right, bottom, top, near, far);
}

void matrix_lookat(glm::mat4& m, const glm::vec3& eye, const glm::vec3& target, const glm::vec3& up) {
    m = glm::lookAt(eye, target, up);
}

glm::vec4 matrix_vector(const glm::mat4& m, const glm::vec4& v) { return m * v; }

void matrix_upload_projection() {
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(glm::value_ptr(matrix_projection));
    // Leaves the model-view stack current, so later GL matrix calls do not alter the projection.
    glMatrixMode(GL_MODELVIEW);
}

void matrix_upload() {
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(glm::value_ptr(matrix_view));
    glMultMatrixf(glm::value_ptr(matrix_model));
}

void frustum_update() {
    glm::mat4 m = matrix_projection * matrix_view;
    // Rows of a column-major matrix: row i is (m[0][i], m[1][i], m[2][i], m[3][i]).
    auto row = [&m](int i) { return glm::vec4(m[0][i], m[1][i], m[2][i], m[3][i]); };
    glm::vec4 r4 = row(3);
    for (int axis = 0; axis < 3; axis++) {
        // A point is inside when -w <= x <= w in clip space, which gives r4 + row and r4 - row.
        // With identity matrices the left plane is (1, 0, 0, 1), that is x >= -1.
        frustum_planes[axis * 2] = r4 + row(axis);
        frustum_planes[axis * 2 + 1] = r4 - row(axis);
    }
    for (glm::vec4& p : frustum_planes) {
        float len = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        if (len > 0.0f)
            p /= len;
    }
}

int frustum_box_test(float x, float y, float z, float h, float top) {
    const float xs[2] = {x - h, x + h};
    const float ys[2] = {y - h, y + top};
    const float zs[2] = {z - h, z + h};
    bool all_inside = true;
    for (const glm::vec4& p : frustum_planes) {
        int in_front = 0;
        for (int i = 0; i < 8; i++) {
            // The bits of i pick the corner: i = 5 takes xs[1], ys[0], zs[1].
            float d = p.x * xs[i & 1] + p.y * ys[(i >> 1) & 1] + p.z * zs[i >> 2] + p.w;
            if (d >= 0.0f)
                in_front++;
        }
        // All corners behind one plane proves the box is outside. A box outside near a frustum
        // corner may fail this for each plane and yields 1.
        if (in_front == 0)
            return 0;
        if (in_front < 8)
            all_inside = false;
    }
    return all_inside ? 2 : 1;
}
