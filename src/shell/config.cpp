// The packaged configuration; the version and the update key come from the build.
#include "shell/config.hpp"

#include "shell/url_policy.hpp"

#ifndef TAVRELLO_VERSION
#error "the build defines TAVRELLO_VERSION from the project version"
#endif
#ifndef TAVRELLO_UPDATER_PUBKEY
#error "the build defines TAVRELLO_UPDATER_PUBKEY from the cache variable of the same name"
#endif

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
    config.version = TAVRELLO_VERSION;
    config.content_security_policy = content_security_policy(cloud_origin);
    config.updater.endpoints = {cloud_origin + "/api/update/{{target}}/{{arch}}/{{current_version}}"};
    config.updater.public_key = TAVRELLO_UPDATER_PUBKEY;
    config.cloud_origin = std::move(cloud_origin);
    config.grants = default_grants();
    config.page_files = embedded_page_files();
    config.window_icons = embedded_icons();
    return config;
}

}  // namespace tv::shell
