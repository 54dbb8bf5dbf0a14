// Frame stepping, the frame limit, the frame rate and the command line: the
// pure halves of the main loop.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "app/main.h"

namespace {

TEST(MainAdvance, LongFrameIsCaughtUpInSixSteps) {
    main_clock clock;
    main_steps steps = main_advance(clock, 0.1);
    // 0.1 s is six steps of 1/60 s; rounding may carry one into the next frame.
    EXPECT_GE(steps.fixed, 5);
    EXPECT_LE(steps.fixed, 6);
    EXPECT_DOUBLE_EQ(steps.slice, MAIN_FIXED_STEP);
    EXPECT_GE(steps.variable, 5);
    EXPECT_LE(steps.variable, 6);
    EXPECT_GE(clock.fixed_acc, 0.0);
    EXPECT_LT(clock.fixed_acc, MAIN_FIXED_STEP);
    // The carried remainder makes up any missing step in a later frame.
    main_steps next = main_advance(clock, 0.1);
    EXPECT_NEAR((steps.fixed + next.fixed) * MAIN_FIXED_STEP + clock.fixed_acc, 0.2, 1e-12);
    EXPECT_LT(clock.fixed_acc, MAIN_FIXED_STEP);
}

TEST(MainAdvance, SlicesNeverExceedOneSixtieth) {
    struct Case {
        double dt;
        double slice;  // expected slice length
    };
    const Case cases[] = {
        {0.001, 0.001}, {1.0 / 144, 1.0 / 144}, {MAIN_FIXED_STEP, MAIN_FIXED_STEP},
        {0.05, MAIN_FIXED_STEP}, {2.5, MAIN_FIXED_STEP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dt);
        main_clock clock;
        main_steps steps = main_advance(clock, c.dt);
        EXPECT_DOUBLE_EQ(steps.slice, c.slice);
        EXPECT_LE(steps.slice, MAIN_FIXED_STEP);
        // The slices take everything that fits; less than one slice stays behind.
        EXPECT_NEAR(steps.variable * steps.slice + clock.variable_acc, c.dt, 1e-12);
        EXPECT_LT(clock.variable_acc, steps.slice);
    }
}

TEST(MainAdvance, FixedRateHoldsWhateverTheFrameRate) {
    // Over ten simulated seconds the number of 60 Hz steps follows the time,
    // not the frame count, within the one step still in the accumulator.
    for (double dt : {1.0 / 30, 1.0 / 60, 1.0 / 144, 1.0 / 1000, 0.25}) {
        SCOPED_TRACE(dt);
        main_clock clock;
        long fixed = 0;
        int frames = static_cast<int>(10.0 / dt + 0.5);
        for (int i = 0; i < frames; i++) {
            main_steps s = main_advance(clock, dt);
            fixed += s.fixed;
            EXPECT_LE(s.slice, MAIN_FIXED_STEP);
        }
        EXPECT_NEAR(static_cast<double>(fixed), 600.0, 1.0);
    }
}

TEST(MainAdvance, NoTimeNoSteps) {
    for (double dt : {0.0, -0.5}) {
        main_clock clock;
        main_steps steps = main_advance(clock, dt);
        EXPECT_EQ(steps.fixed, 0);
        EXPECT_EQ(steps.variable, 0);
    }
}

TEST(MainFrameSleep, OnlyAFrameLimitSleeps) {
    struct Case {
        double elapsed;
        int vsync;
        double sleep;
    };
    const Case cases[] = {
        {0.001, 0, 0.0},          // swap without waiting
        {0.001, 1, 0.0},          // the driver waits for vertical sync
        {0.004, 60, 1.0 / 60 - 0.004},
        {0.020, 60, 0.0},         // the frame already took longer than 1/60 s
        {0.002, 240, 1.0 / 240 - 0.002},
        {0.001, -5, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vsync);
        EXPECT_NEAR(main_frame_sleep(c.elapsed, c.vsync), c.sleep, 1e-12);
    }
}

TEST(MainFrameLimit, MenusNeverOutrunTheDisplay) {
    struct Case {
        int vsync;
        bool menu;
        int display;  // Hz; 0 unknown
        int limit;
    };
    const Case cases[] = {
        {0, false, 60, 0},     // in game the setting alone decides
        {1, false, 60, 0},
        {120, false, 60, 120},
        {0, true, 144, 60},    // an unsynced menu: 60 at most
        {0, true, 50, 50},     // ... and never past the display
        {0, true, 0, 60},
        {1, true, 144, 144},   // synced: the display's rate, even if the driver ignores the sync
        {1, true, 0, 60},
        {120, true, 60, 60},   // a limit above the display's rate
        {30, true, 60, 30},    // and one below it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.vsync << (c.menu ? " menu " : " game ") << c.display);
        EXPECT_EQ(main_frame_limit(c.vsync, c.menu, c.display), c.limit);
    }
}

TEST(MainFps, RateOfTheLastFrame) {
    struct Case {
        double dt;
        int previous;
        int fps;
    };
    const Case cases[] = {
        {0.016, 0, 62},        // 62.5 truncates
        {0.1, 0, 10},
        {0.5, 7, 2},
        {0.0, 42, 42},         // equal clock readings: keep the last rate
        {-0.01, 42, 42},
        {1e-300, 0, INT_MAX},  // too fast to count stays a valid int
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dt);
        EXPECT_EQ(main_fps(c.dt, c.previous), c.fps);
    }
}

TEST(MainParseArgs, FirstArgumentDecides) {
    struct Case {
        std::vector<std::string> args;
        main_command command;
        const char* address;
    };
    const Case cases[] = {
        {{"tessarock"}, main_command::BROWSER, nullptr},
        {{"tessarock", "--help"}, main_command::HELP, nullptr},
        {{"tessarock", "-h"}, main_command::HELP, nullptr},
        {{"tessarock", "--help", "-vxw://1.2.3.4:32887"}, main_command::HELP, nullptr},
        {{"tessarock", "-vxw://1.2.3.4:32887"}, main_command::CONNECT, "vxw://1.2.3.4:32887"},
        // The scheme written directly is taken as the browser's box takes it.
        {{"tessarock", "vxw://1.2.3.4"}, main_command::CONNECT, "vxw://1.2.3.4"},
        {{"tessarock", "--HELP"}, main_command::CONNECT, "-HELP"},
        {{"tessarock", "-vxw://1.2.3.4", "--help"}, main_command::CONNECT, "vxw://1.2.3.4"},
        // A map file is joined by its whole path (the argument), whatever the address reads.
        {{"tessarock", "maps/hills.vxl"}, main_command::CONNECT, "aps/hills.vxl"},
        // An empty argument has no first character to drop.
        {{"tessarock", ""}, main_command::CONNECT, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> storage = c.args;
        std::vector<char*> argv;
        for (std::string& a : storage)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        SCOPED_TRACE(storage.size() > 1 ? storage[1] : "(none)");
        main_cmdline line = main_parse_args(static_cast<int>(storage.size()), argv.data());
        EXPECT_EQ(line.command, c.command);
        if (c.address) {
            ASSERT_NE(line.address, nullptr);
            EXPECT_STREQ(line.address, c.address);
            // Both point into the argument, so they live as long as argv.
            EXPECT_EQ(line.argument, argv[1]);
            EXPECT_TRUE(line.address == argv[1] || line.address == argv[1] + 1);
        } else {
            EXPECT_EQ(line.address, nullptr);
        }
    }
}

}  // namespace
