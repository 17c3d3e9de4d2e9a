// The updater's page-facing calls; checking the endpoint comes later, so a
// check finds nothing yet.
#include "shell/updater.hpp"

#include <nlohmann/json.hpp>

namespace tv::shell {
namespace {

#if defined(__x86_64__)
constexpr std::string_view build_arch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view build_arch = "aarch64";
#else
constexpr std::string_view build_arch = "unknown";
#endif

void replace_all(std::string& text, std::string_view what, std::string_view with) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

}  // namespace

std::string to_json(const DownloadEvent& event) {
    nlohmann::json j;
    switch (event.kind) {
        case DownloadEvent::Kind::Started:
            j["event"] = "Started";
            j["data"]["content_length"] =
                event.length ? nlohmann::json(*event.length) : nlohmann::json(nullptr);
            break;
        case DownloadEvent::Kind::Progress:
            j["event"] = "Progress";
            j["data"]["chunk_length"] = event.length.value_or(0);
            break;
        case DownloadEvent::Kind::Finished:
            j["event"] = "Finished";
            break;
    }
    return j.dump();
}

std::string update_url(std::string_view url_template, std::string_view target,
                       std::string_view arch, std::string_view current_version) {
    std::string url(url_template);
    replace_all(url, "{{target}}", target);
    replace_all(url, "{{arch}}", arch);
    replace_all(url, "{{current_version}}", current_version);
    return url;
}

Updater::Updater(UpdaterConfig config, std::string current_version)
    : config_(std::move(config)), current_version_(std::move(current_version)) {}

std::string Updater::endpoint() const {
    if (config_.endpoints.empty()) return {};
    return update_url(config_.endpoints.front(), "linux", build_arch, current_version_);
}

Result<std::optional<UpdateInfo>> Updater::check() {
    found_.reset();
    return std::optional<UpdateInfo>{};
}

Result<void> Updater::download_and_install(const std::function<void(const DownloadEvent&)>&) {
    if (!found_) return make_error("There is no update to install.");
    return make_error("Installing updates is not available yet.");
}

}  // namespace tv::shell
