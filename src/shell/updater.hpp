// The self-update facility behind the page's update bar: asks the update
// endpoint for a newer version, downloads it with progress reports, verifies it
// against the configured public key and installs it. For now it knows of no
// endpoint answer: every check finds no update.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "model/result.hpp"
#include "shell/config.hpp"

namespace tv::shell {

// What a check found: the version on offer and its release notes.
struct UpdateInfo {
    std::string version;
    std::string body;
};

// One progress report of a download: "Started" (with the content length when
// known), "Progress" (with the chunk's length) or "Finished".
struct DownloadEvent {
    enum class Kind { Started, Progress, Finished } kind;
    std::optional<std::uint64_t> length;
};

// The JSON form the page receives: {"event":"Started","data":{"content_length":n|null}},
// {"event":"Progress","data":{"chunk_length":n}} or {"event":"Finished"}.
std::string to_json(const DownloadEvent& event);

// The update URL for this build: the template with {{target}}, {{arch}} and
// {{current_version}} filled in.
std::string update_url(std::string_view url_template, std::string_view target,
                       std::string_view arch, std::string_view current_version);

class Updater {
public:
    Updater(UpdaterConfig config, std::string current_version);

    // The update on offer, or none.
    Result<std::optional<UpdateInfo>> check();

    // Downloads, verifies and installs the update the last check found.
    Result<void> download_and_install(const std::function<void(const DownloadEvent&)>& progress);

    // The URL a check asks, for this platform and the running version.
    std::string endpoint() const;

private:
    UpdaterConfig config_;
    std::string current_version_;
    std::optional<UpdateInfo> found_;
};

}  // namespace tv::shell
