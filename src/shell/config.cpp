// The packaged configuration; the version and the update key come from the build.
#include "shell/config.hpp"

#include "shell/build_info.hpp"
#include "shell/url_policy.hpp"

namespace tv::shell {

std::string content_security_policy(const std::string& cloud_origin) {
    // Inline styles stay allowed: the page sets style attributes for colours
    // and positions. Inline and foreign scripts do not run.
    return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
           "img-src 'self' " + cloud_origin + " data: blob:; font-src 'self' data:; "
           "object-src 'none'; base-uri 'self'; form-action 'none'; frame-ancestors 'none'";
}

Result<AppConfig> generate_context(std::string cloud_origin) {
    TV_TRY(check_origin(cloud_origin));
    AppConfig config;
    config.version = build_version();
    config.content_security_policy = content_security_policy(cloud_origin);
    config.updater.endpoints = {cloud_origin + "/api/update/{{target}}/{{arch}}/{{current_version}}"};
    config.updater.public_key = build_updater_key();
    config.cloud_origin = std::move(cloud_origin);
    config.grants = default_grants();
    config.page_files = embedded_page_files();
    config.window_icons = embedded_icons();
    return config;
}

}  // namespace tv::shell
