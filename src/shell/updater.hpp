// The self-update facility behind the page's update bar: asks the update
// endpoint for a newer version, downloads its package with progress reports,
// verifies the package's minisign signature against the configured public key
// and installs it (see install.hpp). Every call does network or disk work and
// runs on a worker thread, never on the GTK thread.
//
// A check finds nothing without a configured key, when the endpoint answers
// anything but 200 with a release description whose version is newer than the
// running one and than the one installed to start next (`current`), and on
// every failure: checks are silent; an install refuses such a version too. Packages come only
// over https, or plain http to this machine; a redirect is followed only
// within the same origin; a download ends when it stays below a minimum speed
// or takes too long in all. The release description is not signed, so the
// package's signed trusted comment must name the version about to be
// installed and this machine ("tavrello <version> linux-<arch>", as
// scripts/release.sh signs it): a genuine older package offered as a newer
// version, or one made for another machine, is refused. Any failure of
// download_and_install leaves the installed program as it was.
//
// The page's calls (UpdaterCalls) run checks on one worker thread and
// downloads with installs on another, so a check never waits behind a
// download.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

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

// What a download may take.
struct DownloadLimits {
    std::uint64_t bytes = kMaxPackageBytes;
    // In all, from the first connection to the last byte.
    std::chrono::milliseconds total = std::chrono::minutes(30);
    // The download ends when it moves fewer than `low_speed_bytes` a second
    // for `low_speed_seconds` in a row (a stalled or crawling download).
    long low_speed_bytes = 1024;
    long low_speed_seconds = 60;
};

// Fetches `url` into the file `to`, reporting progress; refuses a package over
// the limit, a cut download, a redirect to another origin, and a download
// slower or longer than the limits allow. Ends early once `stop` is set.
Result<void> download_package(const std::string& url, const std::filesystem::path& to,
                              const ProgressFn& progress, const DownloadLimits& limits = {},
                              const std::atomic<bool>* stop = nullptr);

// The trusted comment a release of `version` for `arch` is signed with.
std::string release_comment(std::string_view version, std::string_view arch);

// What tests replace.
struct UpdaterSeams {
    // The installed tree to update; none: the running program's.
    std::optional<InstallLayout> layout;
    DownloadLimits limits;
};

class Updater {
public:
    Updater(UpdaterConfig config, std::string current_version, UpdaterSeams seams = {});

    // The update on offer, or none.
    std::optional<UpdateInfo> check();

    // Downloads, verifies and installs the update the latest successful check found.
    Result<void> download_and_install(const ProgressFn& progress);

    // At start: removes what interrupted installs left (staging folders) and
    // the version folders `current` no longer names.
    void clean_up();

    // Ends a running download (it fails) and every later one; for shutting down.
    void stop() { stop_ = true; }

    // The URL a check asks, for this platform and the running version.
    std::string endpoint() const;

private:
    struct Release {
        UpdateInfo info;
        std::string url;
        std::string signature;  // the text of the .minisig file
    };
    std::optional<Release> fetch_release() const;
    std::optional<InstallLayout> layout() const;
    // Newer than the running version and than the one `current` names: an
    // update installed but not started yet is never turned back.
    bool worth_installing(std::string_view version) const;

    UpdaterConfig config_;
    std::string current_version_;
    UpdaterSeams seams_;
    std::atomic<bool> stop_ = false;
    mutable std::mutex mutex_;
    std::optional<Release> found_;  // guarded by mutex_: checks and installs run on different threads
};

// The page's calls to one Updater, each answered from a worker thread: checks
// in order on one thread, clean-up, downloads and installs in order on
// another. Destruction stops a running download and joins both threads;
// calls not started by then are dropped.
class UpdaterCalls {
public:
    explicit UpdaterCalls(std::unique_ptr<Updater> updater);
    ~UpdaterCalls();
    UpdaterCalls(const UpdaterCalls&) = delete;
    UpdaterCalls& operator=(const UpdaterCalls&) = delete;

    void clean_up();
    void check(std::function<void(std::optional<UpdateInfo>)> done);
    void download_and_install(ProgressFn progress, std::function<void(Result<void>)> done);

private:
    // One thread running its tasks in the order they came.
    class Worker {
    public:
        Worker();
        ~Worker();
        void post(std::function<void()> task);

    private:
        std::mutex mutex_;
        std::condition_variable wake_;
        std::deque<std::function<void()>> tasks_;
        bool stopping_ = false;
        std::thread thread_;
    };

    std::unique_ptr<Updater> updater_;
    Worker checks_;
    Worker installs_;
};

}  // namespace tv::shell
