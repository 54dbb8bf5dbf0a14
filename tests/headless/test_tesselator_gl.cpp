// The GL side of the mesh builder: quads drawn from client memory and from a
// draw_list in display-list and buffer-object mode, checked by reading the
// framebuffer back.
#include "headless_gl.h"
#include "view/tesselator.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

namespace {

// Draws small coloured quads into a 64 x 64 area and reads single pixels back, so the cases check
// what reached the framebuffer, not only the arrays in memory. One GL context serves the whole
// suite, while matrices, switches and picture are reset before each case. Quads collect in a
// tesselator, which either draws them itself or hands its arrays to a draw_list; that one is
// created, uploaded, drawn and destroyed in this order.
constexpr int SIZE = 64;

class TesselatorGl : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Ends the whole test program, because without a context the GL calls of the cases have
        // nothing to act on.
        if (!headless_gl_open(gl, SIZE, SIZE))
            std::exit(1);
        draw_list_detect_version();
    }
    static void TearDownTestSuite() { headless_gl_close(gl); }
    void SetUp() override {
        glViewport(0, 0, SIZE, SIZE);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // One unit is one pixel with the origin at the lower left, so quad corners compare
        // directly with the arguments of pixel(). The depth range keeps the cube faces below, at z
        // = 6 and z = 22, in view.
        glOrtho(0, SIZE, 0, SIZE, -100, 100);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // With depth test, culling and lighting off, neither winding nor normals can hide or shade
        // a quad: the colour read back is the vertex colour.
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_LIGHTING);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    static std::array<int, 3> pixel(int x, int y) {
        glFinish();
        uint8_t p[4] = {};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2]};
    }
    static HeadlessGl gl;
};
HeadlessGl TesselatorGl::gl;

// An axis-aligned square in the z = 0 plane, counter-clockwise seen from +z.
void push_square(tesselator& t, int x0, int y0, int x1, int y1, uint32_t color) {
    t.color = color;
    const int16_t q[12] = {static_cast<int16_t>(x0), static_cast<int16_t>(y0), 0, static_cast<int16_t>(x1),
                           static_cast<int16_t>(y0), 0, static_cast<int16_t>(x1), static_cast<int16_t>(y1), 0,
                           static_cast<int16_t>(x0), static_cast<int16_t>(y1), 0};
    tesselator_push_quad_i16(t, q);
}

constexpr uint32_t RED = tesselator_rgba(255, 0, 0);
constexpr uint32_t GREEN = tesselator_rgba(0, 255, 0);
constexpr uint32_t BLUE = tesselator_rgba(0, 0, 255);
const std::array<int, 3> BLACK_PX = {0, 0, 0}, RED_PX = {255, 0, 0}, GREEN_PX = {0, 255, 0}, BLUE_PX = {0, 0, 255};

}  // namespace

TEST_F(TesselatorGl, ClientArraysDrawEveryQuadInItsColour) {
    tesselator t;
    tesselator_create(t, true);  // normals present: the arrays stay in step
    // GL keeps an error until it is asked for, so the glGetError() at the end covers this empty
    // draw as well.
    tesselator_draw_arrays(t);   // nothing yet
    EXPECT_EQ(pixel(10, 10), BLACK_PX);
    push_square(t, 0, 0, 32, 32, RED);
    push_square(t, 32, 32, 64, 64, GREEN);
    tesselator_draw_arrays(t);
    EXPECT_EQ(pixel(10, 10), RED_PX);
    EXPECT_EQ(pixel(50, 50), GREEN_PX);
    EXPECT_EQ(pixel(50, 10), BLACK_PX);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(TesselatorGl, FloatCubeFaceDraws) {
    tesselator t;
    tesselator_create(t, false);
    t.vertex_type = TESSELATOR_VERTEX_F32;
    t.color = BLUE;
    // The face spans 8 to 24 in x and y at z = -10 + 16 = 6, so (16, 16) lies inside it and (30,
    // 30) outside.
    tesselator_push_cube_face(t, 5, 8, 8, -10, 16);  // +z face, towards the viewer
    tesselator_draw_arrays(t);
    EXPECT_EQ(pixel(16, 16), BLUE_PX);
    EXPECT_EQ(pixel(30, 30), BLACK_PX);
}

TEST_F(TesselatorGl, DisplayListKeepsItsOwnCopyAndEmptyListsDrawNothing) {
    draw_list mesh;
    mesh.has_colors = 1;
    draw_list_create(mesh, false);
    ASSERT_NE(mesh.list, 0u);
    tesselator t;
    tesselator_create(t, false);
    push_square(t, 0, 0, 32, 32, RED);
    // The count is in vertices, not quads: one quad gives 1 * 4 = 4.
    draw_list_upload(mesh, static_cast<int32_t>(t.quad_count * 4), TESSELATOR_VERTEX_I16, t.colors.data(),
                     t.vertices.data(), nullptr);
    tesselator_free(t);  // the list was compiled from the arrays
    draw_list_draw(mesh, TESSELATOR_VERTEX_I16);
    EXPECT_EQ(pixel(10, 10), RED_PX);

    // Without this clear the red of the first draw would still stand and hide whether the empty
    // list drew nothing.
    glClear(GL_COLOR_BUFFER_BIT);
    draw_list_upload(mesh, 0, TESSELATOR_VERTEX_I16, nullptr, nullptr, nullptr);
    draw_list_draw(mesh, TESSELATOR_VERTEX_I16);
    EXPECT_EQ(pixel(10, 10), BLACK_PX);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    draw_list_destroy(mesh);
}

TEST_F(TesselatorGl, BufferObjectKeepsItsStorageForASmallerMesh) {
    if (draw_list_gl_major < 2)
        GTEST_SKIP() << "no buffer objects in this context";
    draw_list mesh;
    mesh.has_colors = 1;
    draw_list_create(mesh, true);
    ASSERT_NE(mesh.buffer, 0u);
    tesselator t;
    tesselator_create(t, false);
    push_square(t, 0, 0, 32, 32, RED);
    push_square(t, 32, 32, 64, 64, GREEN);
    draw_list_upload(mesh, 8, TESSELATOR_VERTEX_I16, t.colors.data(), t.vertices.data(), nullptr);
    draw_list_draw(mesh, TESSELATOR_VERTEX_I16);
    EXPECT_EQ(pixel(10, 10), RED_PX);
    EXPECT_EQ(pixel(50, 50), GREEN_PX);
    GLint bytes = 0;
    glBindBuffer(GL_ARRAY_BUFFER, mesh.buffer);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &bytes);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Each vertex takes three 16-bit coordinates (6 bytes) and a 4-byte colour: 8 * 10 = 80 bytes.
    EXPECT_EQ(bytes, 8 * (6 + 4));

    // One blue quad: its colours must be read right after its 4 vertices.
    tesselator small;
    tesselator_create(small, false);
    push_square(small, 32, 0, 64, 32, BLUE);
    // The 4 positions fill 24 bytes, so the colours start at byte 24; an offset still counted from
    // the 8 allocated vertices would be 48 and read a stale red.
    draw_list_upload(mesh, 4, TESSELATOR_VERTEX_I16, small.colors.data(), small.vertices.data(), nullptr);
    EXPECT_EQ(mesh.allocated, 8);
    EXPECT_EQ(mesh.vertex_count, 4);
    glClear(GL_COLOR_BUFFER_BIT);
    draw_list_draw(mesh, TESSELATOR_VERTEX_I16);
    EXPECT_EQ(pixel(50, 10), BLUE_PX);
    EXPECT_EQ(pixel(10, 10), BLACK_PX);
    EXPECT_EQ(pixel(50, 50), BLACK_PX);
    glBindBuffer(GL_ARRAY_BUFFER, mesh.buffer);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &bytes);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    EXPECT_EQ(bytes, 8 * (6 + 4));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    draw_list_destroy(mesh);
    EXPECT_EQ(mesh.created, 0);
}

TEST_F(TesselatorGl, FloatQuadsWithNormalsInABufferObject) {
    if (draw_list_gl_major < 2)
        GTEST_SKIP() << "no buffer objects in this context";
    draw_list mesh;
    mesh.has_colors = 1;
    mesh.has_normals = 1;
    draw_list_create(mesh, true);
    tesselator t;
    tesselator_create(t, true);
    t.vertex_type = TESSELATOR_VERTEX_F32;
    t.color = GREEN;
    // Lighting is off, so the normal cannot change the pixel; it shows that a third array does not
    // displace positions or colours.
    t.normal[2] = 127;
    tesselator_push_cube_face(t, 5, 0, 0, -10, 32);
    draw_list_upload(mesh, 4, TESSELATOR_VERTEX_F32, t.colors.data(), t.vertices_f32.data(), t.normals.data());
    draw_list_draw(mesh, TESSELATOR_VERTEX_F32);
    EXPECT_EQ(pixel(10, 10), GREEN_PX);
    EXPECT_EQ(pixel(50, 50), BLACK_PX);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    draw_list_destroy(mesh);
}
