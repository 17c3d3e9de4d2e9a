// Everything about the program's shape that is fixed when it is built: its
// identity, its one window, the updater's settings, the built-in commands the
// page may call, and the embedded page files. Built once at start-up, before
// the toolkit starts, and never changed afterwards.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "model/result.hpp"
#include "shell/page_files.hpp"
#include "shell/permissions.hpp"
#include "shell/window_icon.hpp"

namespace tv::shell {

struct WindowConfig {
    std::string label = "main";
    std::string page = "index.html";
    std::string title = "Tavrello";
    int width = 1440;
    int height = 900;
    int min_width = 900;
    int min_height = 600;
};

struct UpdaterConfig {
    // URL templates with the placeholders {{target}}, {{arch}} and {{current_version}}.
    std::vector<std::string> endpoints;
    // Base64 text of the minisign public key file; empty when the build has none.
    std::string public_key;
    std::string install_mode = "passive";
};

struct AppConfig {
    std::string product_name = "Tavrello";
    std::string version;
    std::string identifier = "com.tavrello.app";
    std::string description = "Tavrello - kanban boards for software teams";
    // The cloud service's origin, also handed to the page.
    std::string cloud_origin;
    // Sent with every page file.
    std::string content_security_policy;
    WindowConfig window;
    UpdaterConfig updater;
    std::span<const Grant> grants;
    std::span<const PageFile> page_files;
    // The window's icon at every size the build rendered.
    std::span<const IconImage> window_icons;
};

// The policy for the embedded page: scripts only from the app itself, images
// also from the cloud origin and from data: and blob: addresses.
std::string content_security_policy(const std::string& cloud_origin);

// The packaged configuration for the given cloud origin; fails when the origin
// is not a bare http(s) origin.
Result<AppConfig> generate_context(std::string cloud_origin);

}  // namespace tv::shell
