// Web view features the program sets against WebKit's defaults, by their
// identifiers (webkit_settings_get_all_features).
//
// When the web view paints on the CPU, scrolling areas are not given layers
// of their own (async overflow scrolling off). With their own layers, a change
// of a scrolling area's content height (a card moved into or out of a list)
// has WebKit repaint that layer's whole tiled content, every list involved
// from top to bottom: on a board of a few hundred cards about 30 fresh tiles
// of a list's width, each allocated zeroed and painted by the CPU, then
// uploaded for composing, for one edit. Painted into the board's layer
// instead, an edit repaints only what moved on screen, and a scroll repaints
// the list's visible part, about as fast as composing it.
//
// Rules:
// - The web view paints on the CPU when WEBKIT_SKIA_ENABLE_CPU_RENDERING is
//   set to anything but "0" (by the program on a machine without a render
//   node, or by the user), as WebKit reads it. With GPU painting nothing is
//   set: WebKit's defaults stay.
// - A feature this WebKit does not know is skipped.
#pragma once

#include <string>
#include <vector>

namespace tv::shell {

struct FeatureSetting {
    std::string identifier;
    bool enabled;
    bool operator==(const FeatureSetting&) const = default;
};

// The features to set, given WEBKIT_SKIA_ENABLE_CPU_RENDERING's value
// (nullptr when unset).
std::vector<FeatureSetting> web_view_features(const char* cpu_painting);

}  // namespace tv::shell
