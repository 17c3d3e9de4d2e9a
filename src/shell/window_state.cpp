/*
 * Turns the window's place into its JSON record and back, fits a read place to the current screen,
 * and finds, loads and saves the record's file. Loading hands the file's text to
 * read_window_place; saving writes write_window_place's text to a .tmp file beside the target and
 * renames it over. x and y are read, written and fitted only as a pair.
 */
#include "shell/window_state.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>

namespace tv::shell {

namespace fs = std::filesystem;

std::string write_window_place(const WindowPlace& place) {
    nlohmann::json out = {{"width", place.width}, {"height", place.height}, {"maximized", place.maximized}};
    // A lone x or y is not written, as reading would drop it anyway.
    if (place.x && place.y) {
        out["x"] = *place.x;
        out["y"] = *place.y;
    }
    return out.dump() + "\n";
}

Result<WindowPlace> read_window_place(std::string_view text) {
    // Parsing without exceptions turns malformed text into a discarded value, which is no object
    // and so gives the error below.
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object()) return make_error("the window state is not a JSON object");
    const auto number = [&doc](const char* name) -> std::optional<int> {
        const auto it = doc.find(name);
        if (it == doc.end() || !it->is_number_integer()) return std::nullopt;
        const auto value = it->get<long long>();
        // Integers outside ±1,000,000 count as absent, so the cast to int cannot overflow; a width
        // of 5000000 makes the whole record an error.
        if (value < -1'000'000 || value > 1'000'000) return std::nullopt;
        return static_cast<int>(value);
    };
    WindowPlace place;
    const auto width = number("width");
    const auto height = number("height");
    if (!width || !height || *width <= 0 || *height <= 0)
        return make_error("the window state has no positive width and height");
    place.width = *width;
    place.height = *height;
    place.x = number("x");
    place.y = number("y");
    // A place needs both coordinates; one alone is dropped.
    if (!place.x || !place.y) place.x = place.y = std::nullopt;
    const auto max = doc.find("maximized");
    // A missing or non-boolean value reads as not maximized.
    place.maximized = max != doc.end() && max->is_boolean() && max->get<bool>();
    return place;
}

WindowPlace fit_window_place(WindowPlace place, const ScreenArea& area, int min_width, int min_height) {
    // A room of zero or less leaves the size as it is; otherwise the room caps the size, and the
    // least size wins over both: 3000 in room 1920 with least 800 gives 1920, 500 gives 800, and
    // room 700 gives 800 too.
    const auto fit = [](int size, int room, int least) { return std::max(least, room > 0 ? std::min(size, room) : size); };
    place.width = fit(place.width, area.width, min_width);
    place.height = fit(place.height, area.height, min_height);
    if (place.x && place.y) {
        // Checked with the fitted size: in area 0,0 1920x1080, x 1500 with width 600 ends at 2100,
        // so the place is dropped.
        const bool inside = *place.x >= area.x && *place.y >= area.y &&
                            *place.x + place.width <= area.x + area.width &&
                            *place.y + place.height <= area.y + area.height;
        if (!inside) place.x = place.y = std::nullopt;
    }
    return place;
}

std::optional<fs::path> window_state_path(const std::string& identifier) {
    fs::path base;
    // A relative XDG_STATE_HOME is treated like an unset one.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && fs::path(state).is_absolute()) {
        base = state;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        base = fs::path(home) / ".local/state";
    } else {
        return std::nullopt;
    }
    return base / identifier / "window.json";
}

std::optional<WindowPlace> load_window_place(const fs::path& path) {
    // A small file of our own: read up to a few kilobytes, the rest would not be a place anyway.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!in) return std::nullopt;
    // Reads at most 4096 bytes; a longer file is cut, fails to parse and gives none.
    std::string text(4096, '\0');
    text.resize(std::fread(text.data(), 1, text.size(), in.get()));
    auto place = read_window_place(text);
    if (!place) return std::nullopt;
    return std::move(place).value();
}

Result<void> save_window_place(const fs::path& path, const WindowPlace& place) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) return make_error("cannot make " + path.parent_path().string() + ": " + ec.message());
    // Written beside and renamed over, so a crash leaves the old file or the new one.
    fs::path written = path;
    written += ".tmp";
    {
        std::ofstream out(written, std::ios::binary | std::ios::trunc);
        out << write_window_place(place);
        out.close();
        // close flushes first, so a failed write shows in the stream's state here.
        if (!out) return make_error("cannot write " + written.string());
    }
    fs::rename(written, path, ec);
    if (ec) return make_error("cannot replace " + path.string() + ": " + ec.message());
    return success();
}

}  // namespace tv::shell
