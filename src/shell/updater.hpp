// The self-update facility behind the page's update bar: asks the update
// endpoint for a newer version, downloads its package with progress reports,
// verifies the package's minisign signature against the configured public key
// and installs it (see install.hpp). Every call does network or disk work and
// runs on a worker thread, never on the GTK thread.
//
// A check finds nothing without a configured key, when the endpoint answers
// anything but 200 with a release description whose version is newer than the
// running one, and on every failure: checks are silent. Packages come only
// over https, or plain http to this machine; a redirect is followed only
// within the same origin. Any failure of download_and_install leaves the
// installed program as it was.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "model/result.hpp"
#include "shell/config.hpp"
#include "shell/install.hpp"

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

// The machine's architecture as the endpoint names it (uname's machine, e.g. "x86_64").
std::string machine_arch();

// Whether packages may be fetched from `url`: https, or http to a loopback host.
bool download_allowed(std::string_view url);

// Packages larger than this are refused.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{512} << 20;

using ProgressFn = std::function<void(const DownloadEvent&)>;

// Fetches `url` into the file `to`, reporting progress; refuses a package over
// `limit` bytes, a cut download and a redirect to another origin.
Result<void> download_package(const std::string& url, const std::filesystem::path& to,
                              const ProgressFn& progress, std::uint64_t limit = kMaxPackageBytes);

class Updater {
public:
    Updater(UpdaterConfig config, std::string current_version);

    // The update on offer, or none.
    std::optional<UpdateInfo> check();

    // Downloads, verifies and installs the update the latest successful check found.
    Result<void> download_and_install(const ProgressFn& progress);

    // The URL a check asks, for this platform and the running version.
    std::string endpoint() const;

private:
    struct Release {
        UpdateInfo info;
        std::string url;
        std::string signature;  // the text of the .minisig file
    };
    std::optional<Release> fetch_release() const;

    UpdaterConfig config_;
    std::string current_version_;
    std::optional<Release> found_;
};

}  // namespace tv::shell
