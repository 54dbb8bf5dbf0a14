// A hidden GLFW window with a compatibility-profile context and GLEW loaded,
// for headless tests that need real OpenGL (run them through scripts/headless.sh).
#pragma once

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include "view/font.h"
#include "view/texture.h"

#include "test_files.h"

#include <lodepng.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct HeadlessGl {
    GLFWwindow* window = nullptr;
};

// width/height: the default framebuffer size. Returns false when no context can
// be made (no display, no GL).
inline bool headless_gl_open(HeadlessGl& gl, int width = 800, int height = 600) {
    if (!glfwInit()) {
        fprintf(stderr, "glfwInit failed\n");
        return false;
    }
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 1);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 1);
    gl.window = glfwCreateWindow(width, height, "test", nullptr, nullptr);
    if (!gl.window) {
        fprintf(stderr, "glfwCreateWindow failed\n");
        glfwTerminate();
        return false;
    }
    glfwMakeContextCurrent(gl.window);
    glewExperimental = GL_TRUE;
    if (glewInit() != GLEW_OK) {
        fprintf(stderr, "glewInit failed\n");
        return false;
    }
    return true;
}

inline void headless_gl_close(HeadlessGl& gl) {
    if (gl.window)
        glfwDestroyWindow(gl.window);
    gl.window = nullptr;
    glfwTerminate();
}

// The whole framebuffer as RGBA bytes, bottom row first (as GL gives it).
inline void headless_gl_read(std::vector<uint8_t>& rgba, int width, int height) {
    const size_t size = size_t(width) * size_t(height) * 4;
    if (rgba.size() != size)
        rgba.assign(size, 0);
    glFinish();
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
}

// Saves a bottom-up RGBA frame as <build>/artefacts/<name>, top row first, so a
// person can look at it. opaque: alpha forced to 255 (blending leaves partial
// alpha in the framebuffer). False when the picture could not be written.
inline bool headless_gl_save_artefact(const std::vector<uint8_t>& bottom_up, int width, int height, const char* name,
                                      bool opaque) {
    const size_t row = size_t(width) * 4;
    std::vector<uint8_t> top_down(bottom_up.size());
    for (int y = 0; y < height; y++)
        std::copy_n(bottom_up.data() + row * size_t(height - 1 - y), row, top_down.data() + row * size_t(y));
    if (opaque)
        for (size_t i = 3; i < top_down.size(); i += 4)
            top_down[i] = 255;
    return lodepng::encode(artefact_path(name).string(), top_down, unsigned(width), unsigned(height)) == 0;
}

// A frame read back from GL: RGBA rows bottom to top, pixel (x, y) with y up.
struct HeadlessFrame {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    const uint8_t* at(int x, int y) const { return rgba.data() + 4 * (size_t(y) * size_t(width) + size_t(x)); }
    // Pixels of [x0, x1) x [y0, y1) that pass the test.
    int count(int x0, int y0, int x1, int y1, const std::function<bool(const uint8_t*)>& test) const {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
                n += test(at(x, y));
        return n;
    }
};

inline HeadlessFrame headless_gl_grab(int width, int height) {
    HeadlessFrame f{width, height, {}};
    headless_gl_read(f.rgba, width, height);
    return f;
}

inline bool headless_gl_save_artefact(const HeadlessFrame& f, const char* name, bool opaque) {
    return headless_gl_save_artefact(f.rgba, f.width, f.height, name, opaque);
}

// 2D drawing in pixels with the origin bottom left, no depth test, the
// frame cleared to (r, g, b).
inline void headless_gl_begin_2d(int width, int height, float r, float g, float b) {
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, width, 0, height, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glClearColor(r, g, b, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}

// Loads the textures and fonts of the generated asset directory, the way the
// client does from its working directory. False (nothing loaded) when the asset
// set lacks `probe` (a path inside it, e.g. "png/splash.png") or the fonts.
inline bool headless_gl_load_assets(const char* probe) {
    struct stat st;
    const std::string assets = TESSAROCK_ASSET_DIR;
    if (stat((assets + "/" + probe).c_str(), &st) != 0 || stat((assets + "/fonts/Fixedsys.ttf").c_str(), &st) != 0)
        return false;
    char saved[4096];
    const bool have_cwd = getcwd(saved, sizeof saved) != nullptr;
    if (chdir(assets.c_str()) != 0)
        return false;
    texture_init();
    font_init();
    if (have_cwd)
        (void)!chdir(saved);
    return true;
}
