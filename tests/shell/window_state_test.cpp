// The window's kept place: its file's text both ways, and fitting it to the
// screen of the day without going below the window's least size.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "shell/window_state.hpp"

namespace tv::shell {
namespace {

TEST(WindowState, ReadsWhatItWritesAndRefusesWhatIsNotAPlace) {
    const WindowPlace placed{1200, 700, 40, 30, true};
    auto back = read_window_place(write_window_place(placed));
    ASSERT_TRUE(back) << back.message();
    EXPECT_EQ(back->width, 1200);
    EXPECT_EQ(back->height, 700);
    EXPECT_EQ(back->x, 40);
    EXPECT_EQ(back->y, 30);
    EXPECT_TRUE(back->maximized);

    // Without a place (Wayland) none is read back; a half place counts as none.
    back = read_window_place(R"({"width":1000,"height":650,"x":5})");
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->x);
    EXPECT_FALSE(back->maximized);

    for (const char* bad : {"", "[]", "{\"width\":0,\"height\":600}", "{\"width\":\"900\",\"height\":600}",
                            "{\"height\":600}", "{\"width\":1e12,\"height\":600}", "{\"width\":900,"})
        EXPECT_FALSE(read_window_place(bad)) << bad;
}

TEST(WindowState, FitsTheScreenAndNeverGoesBelowTheLeastSize) {
    const ScreenArea screen{0, 0, 1920, 1040};
    struct Case {
        WindowPlace kept;
        ScreenArea area;
        int width, height;
        bool placed;
    };
    for (const auto& c : std::vector<Case>{
             {{1200, 700, 100, 50, false}, screen, 1200, 700, true},
             // Kept on a larger screen: shrunk to this one, its place given up.
             {{2560, 1400, 0, 0, false}, screen, 1920, 1040, true},
             {{1600, 900, 1800, 100, false}, screen, 1600, 900, false},
             // A monitor left of the primary one, now gone.
             {{1200, 800, -1500, 0, false}, screen, 1200, 800, false},
             // Smaller than allowed, or a screen smaller than the least size.
             {{400, 300, 0, 0, false}, screen, 900, 600, true},
             {{1440, 900, std::nullopt, std::nullopt, false}, {0, 0, 800, 500}, 900, 600, false},
         }) {
        const auto fitted = fit_window_place(c.kept, c.area, 900, 600);
        EXPECT_EQ(fitted.width, c.width) << c.kept.width;
        EXPECT_EQ(fitted.height, c.height) << c.kept.height;
        EXPECT_EQ(fitted.x.has_value(), c.placed) << c.kept.width;
    }
}

TEST(WindowState, SavesUnderTheStateHomeAndLoadsBack) {
    const auto dir = std::filesystem::temp_directory_path() / ("tv-window-state-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    ::setenv("XDG_STATE_HOME", dir.c_str(), 1);
    const auto path = window_state_path("com.tavrello.app");
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, dir / "com.tavrello.app" / "window.json");
    EXPECT_FALSE(load_window_place(*path));

    ASSERT_TRUE(save_window_place(*path, {1000, 640, std::nullopt, std::nullopt, false}));
    const auto back = load_window_place(*path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 1000);
    EXPECT_FALSE(std::filesystem::exists(path->string() + ".tmp"));

    std::ofstream(*path) << "not json";
    EXPECT_FALSE(load_window_place(*path));
    ::unsetenv("XDG_STATE_HOME");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tv::shell
