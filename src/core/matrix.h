// The three matrices every renderer draws with (model, view, projection) and the
// one small stack on which any of them is saved and restored, plus the view
// frustum planes rebuilt from them each frame. Main thread only.
//
// Matrices are glm::mat4 (OpenGL column-major). The stack is shared between the
// three matrices: callers push and pop the same matrix in pairs.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

inline constexpr int MATRIX_STACK_DEPTH = 8;

extern glm::mat4 matrix_model;       // object to world; reset to identity before each object
extern glm::mat4 matrix_view;        // world to eye, built from the camera each frame
extern glm::mat4 matrix_projection;  // the frame's perspective projection

void matrix_push(const glm::mat4& m);  // saves a copy; logs "Matrix stack overflow!" when full
void matrix_pop(glm::mat4& m);         // restores the newest copy; logs underflow when empty
int matrix_stack_depth();
void matrix_stack_reset();             // depth back to 0 (tests)

// The operations renderers apply to these matrices, right-multiplied as in GL.
void matrix_identity(glm::mat4& m);
void matrix_translate(glm::mat4& m, float x, float y, float z);
void matrix_rotate(glm::mat4& m, float angle, float x, float y, float z);  // radians about an axis
void matrix_scale(glm::mat4& m, float s);
void matrix_scale3(glm::mat4& m, float x, float y, float z);
void matrix_multiply(glm::mat4& m, const glm::mat4& by);  // m = m * by
void matrix_perspective(glm::mat4& m, float fovy, float aspect, float near, float far);
void matrix_ortho(glm::mat4& m, float left, float right, float bottom, float top, float near, float far);
void matrix_lookat(glm::mat4& m, const glm::vec3& eye, const glm::vec3& target, const glm::vec3& up);
glm::vec4 matrix_vector(const glm::mat4& m, const glm::vec4& v);

// GL upload (thin): load the projection, or the view times the model, onto the
// fixed-function stacks.
void matrix_upload_projection();
void matrix_upload();  // GL model-view = matrix_view * matrix_model

// Frustum: six planes (a, b, c, d) with |(a, b, c)| = 1: left, right, bottom,
// top, near, far.
extern glm::vec4 frustum_planes[6];
void frustum_update();  // from matrix_projection * matrix_view
// Box [x-h, x+h] x [y-h, y+top] x [z-h, z+h]: 0 outside, 1 intersecting, 2 inside.
int frustum_box_test(float x, float y, float z, float h, float top);
