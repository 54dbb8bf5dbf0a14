// A hidden GLFW window with a compatibility-profile context and GLEW loaded,
// for headless tests that need real OpenGL (run them through scripts/headless.sh).
#pragma once

#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <cstdio>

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
