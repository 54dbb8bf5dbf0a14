// The window layer against a real window under Xvfb: creation from the
// settings, the full-screen key in both directions, and the framebuffer-size
// callback carrying the new size into the settings, and the screenshot key.
#include <gtest/gtest.h>

#include <GLFW/glfw3.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "client_match.h"
#include "app/main.h"
#include "core/config.h"
#include "screens/screenshot.h"
#include "platform/window.h"

namespace fs = std::filesystem;

namespace {

// Processes window events until `done` holds: the X server configures the
// window asynchronously. The deadline only ends a broken run.
template <typename F>
bool pump_until(F done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
        glfwPollEvents();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(WindowFullscreen, F11SwitchesBothWays) {
    char pattern[] = "/tmp/tessarock-window-gl-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // Back out and gone however the test ends, a failed assertion included.
    struct scratch {
        fs::path old_dir = fs::current_path();
        fs::path dir;
        ~scratch() {
            std::error_code ignored;
            fs::current_path(old_dir, ignored);
            fs::remove_all(dir, ignored);
        }
    } folder{.dir = pattern};
    fs::current_path(pattern);
    std::ofstream("config.ini") << "";
    config_reload();

    // Start full screen at a size other than 800 x 600.
    settings.xres = 1024;
    settings.yres = 768;
    settings.fullscreen = 1;
    window_init();
    window_create();
    window_show();
    main_wire_input();  // the screenshot key is the program's, not the window's
    const GLFWvidmode* mode = glfwGetVideoMode(glfwGetPrimaryMonitor());
    ASSERT_NE(mode, nullptr);
    EXPECT_NE(glfwGetWindowMonitor(window_glfw()), nullptr);

    // Leaving full screen gives the 800 x 600 window centred on the monitor.
    window_key_event(GLFW_KEY_F11, GLFW_PRESS, 0);
    window_key_event(GLFW_KEY_F11, GLFW_RELEASE, 0);
    EXPECT_EQ(settings.fullscreen, 0);
    EXPECT_EQ(glfwGetWindowMonitor(window_glfw()), nullptr);
    EXPECT_TRUE(pump_until([] { return settings.xres == 800 && settings.yres == 600; }))
        << settings.xres << " x " << settings.yres;
    int x = -1, y = -1;
    pump_until([&] {
        glfwGetWindowPos(window_glfw(), &x, &y);
        return x == (mode->width - 800) / 2 && y == (mode->height - 600) / 2;
    });
    EXPECT_EQ(x, (mode->width - 800) / 2);
    EXPECT_EQ(y, (mode->height - 600) / 2);

    // And back: the monitor's own mode.
    window_key_event(GLFW_KEY_F11, GLFW_PRESS, 0);
    EXPECT_EQ(settings.fullscreen, 1);
    EXPECT_EQ(glfwGetWindowMonitor(window_glfw()), glfwGetPrimaryMonitor());
    EXPECT_TRUE(pump_until([&] { return settings.xres == mode->width && settings.yres == mode->height; }))
        << settings.xres << " x " << settings.yres;
    // A size no window can have (typed into the settings, or read from
    // config.ini) keeps the window as it is, and the settings say its size.
    for (const auto& bad : {std::array{-5, 600}, std::array{800, 0}, std::array{WINDOW_SIZE_MAX + 1, 600}}) {
        SCOPED_TRACE(bad[0]);
        settings.xres = bad[0];
        settings.yres = bad[1];
        window_fullscreen(1, bad[0], bad[1]);
        EXPECT_EQ(settings.xres, mode->width);
        EXPECT_EQ(settings.yres, mode->height);
        EXPECT_EQ(glfwGetWindowMonitor(window_glfw()), glfwGetPrimaryMonitor());
    }
    // F5 saves the next drawn frame as a PNG under screenshots/: once, however
    // many repeats follow, and nothing before that frame is drawn.
    fs::create_directory("screenshots");
    auto shots = [] {
        int n = 0;
        for (const fs::directory_entry& e : fs::directory_iterator("screenshots"))
            n += e.path().extension() == ".png" && fs::file_size(e.path()) > 0;
        return n;
    };
    window_key_event(GLFW_KEY_F5, GLFW_PRESS, 0);
    window_key_event(GLFW_KEY_F5, GLFW_REPEAT, 0);
    window_key_event(GLFW_KEY_F5, GLFW_RELEASE, 0);
    EXPECT_EQ(shots(), 0);
    screenshot_take_requested();
    screenshot_take_requested();
    EXPECT_EQ(shots(), 1);

    // The switch is not written to config.ini.
    std::ifstream in("config.ini");
    EXPECT_EQ(in.peek(), std::ifstream::traits_type::eof());

    glfwDestroyWindow(window_glfw());
    window_attach(nullptr);
    glfwTerminate();
}

}  // namespace
