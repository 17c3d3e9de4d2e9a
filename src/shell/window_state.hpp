// The window's size, place and maximised state, kept across starts in
// $XDG_STATE_HOME/<identifier>/window.json. The file is the program's own
// small record: written once as the program ends (after the main loop, never
// while the window is drawing), read once before the window is shown. A file
// that is missing or does not read leaves the window at its configured size;
// what it holds is fitted to the screen of the day and never below the
// window's least size.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "model/result.hpp"

namespace tv::shell {

struct WindowPlace {
    int width = 0;
    int height = 0;
    // Where the desktop tells windows their place (X11); none elsewhere.
    std::optional<int> x;
    std::optional<int> y;
    bool maximized = false;
};

struct ScreenArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The file's text: {"width":W,"height":H,"maximized":B} with "x" and "y" when known.
std::string write_window_place(const WindowPlace& place);

// Reads the file's text; an error for text that is not such a record or has
// sizes that are not positive.
Result<WindowPlace> read_window_place(std::string_view text);

// The place to open at: the size at least `min_width` x `min_height` and, as
// far as that allows, no larger than the screen area; a place kept only when
// the window then lies wholly within the area, else none (the desktop chooses).
WindowPlace fit_window_place(WindowPlace place, const ScreenArea& area, int min_width, int min_height);

// $XDG_STATE_HOME/<identifier>/window.json (~/.local/state when unset or
// not absolute); none when neither that nor HOME is set.
std::optional<std::filesystem::path> window_state_path(const std::string& identifier);

// Reads the file at `path`; none when it is missing or does not read.
std::optional<WindowPlace> load_window_place(const std::filesystem::path& path);

// Writes the file at `path` in one piece, making its folder.
[[nodiscard]] Result<void> save_window_place(const std::filesystem::path& path, const WindowPlace& place);

}  // namespace tv::shell
