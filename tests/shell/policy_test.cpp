// The desktop layer's decisions that do not need a display: which built-in
// commands the page may call, which addresses leave the app, how files are
// typed, and how notification bodies are escaped.
#include <gtest/gtest.h>

#include "shell/args.hpp"
#include "shell/markup.hpp"
#include "shell/mime.hpp"
#include "shell/permissions.hpp"
#include "shell/url_policy.hpp"

namespace tv::shell {
namespace {

// Grants are per window label and per exact name: a trailing space or an empty name is refused,
// and a window labelled other than main does not get open_url.
TEST(Permissions, MainWindowGetsOnlyTheCommandsThePageUses) {
    const auto grants = default_grants();
    for (const char* allowed : {"plugin:opener|open_url", "plugin:updater|check",
                                "plugin:updater|download_and_install", "plugin:process|restart",
                                "plugin:notification|is_permission_granted",
                                "plugin:notification|request_permission",
                                "plugin:notification|notify", "plugin:window|inner_size"})
        EXPECT_TRUE(is_permitted(grants, "main", allowed)) << allowed;
    for (const char* refused : {"plugin:process|exit", "plugin:window|set_size", "plugin:window|set_title",
                                "plugin:opener|open_path", "plugin:opener|open_url ", "get_view", ""})
        EXPECT_FALSE(is_permitted(grants, "main", refused)) << refused;
    EXPECT_FALSE(is_permitted(grants, "other", "plugin:opener|open_url"));
}

TEST(Permissions, SplitsBuiltinNames) {
    std::string_view plugin;
    std::string_view command;
    // The name splits into the part between "plugin:" and "|" and the part after it; both must be
    // non-empty and the prefix present, otherwise false.
    ASSERT_TRUE(split_builtin("plugin:updater|download_and_install", plugin, command));
    EXPECT_EQ(plugin, "updater");
    EXPECT_EQ(command, "download_and_install");
    for (const char* bad : {"get_view", "plugin:", "plugin:opener", "plugin:|x", "plugin:opener|"})
        EXPECT_FALSE(split_builtin(bad, plugin, command)) << bad;
}

TEST(Opener, AllowsOnlyWebMailAndPhoneAddresses) {
    struct Case {
        const char* url;
        bool allowed;
    };
    // Only http, https, mailto and tel are allowed, with the scheme compared case-insensitively;
    // http and https also need "//" and a host, and a leading space is enough to refuse.
    const Case cases[] = {
        {"https://tavrello.example/account", true},
        {"http://127.0.0.1:8787/privacy", true},
        {"HTTPS://Example.com", true},
        {"mailto:someone@example.com", true},
        {"tel:+441234567", true},
        {"file:///etc/passwd", false},
        {"/etc/passwd", false},
        {"javascript:alert(1)", false},
        {"tavrello://app/index.html", false},
        {"https:example.com", false},
        {"https://", false},
        {"ftp://example.com", false},
        {" https://example.com", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(opener_allows(c.url), c.allowed) << c.url;
}

TEST(Navigation, OnlyTheAppSchemeLoads) {
    EXPECT_TRUE(is_app_url("tavrello://app/index.html"));
    EXPECT_TRUE(is_app_url("TAVRELLO://app/"));
    EXPECT_FALSE(is_app_url("https://example.com/"));
    EXPECT_FALSE(is_app_url("about:blank"));
    // The whole scheme must match, so a scheme that merely starts with tavrello is refused.
    EXPECT_FALSE(is_app_url("tavrello-evil://app/"));
}

// check_origin accepts a scheme, a host and an optional port, including a bracketed IPv6 host, and
// refuses paths, user info, spaces, semicolons, or a missing scheme or host.
TEST(CloudOrigin, MustBeABareHttpOrigin) {
    for (const char* good : {"http://127.0.0.1:8787", "https://cloud.tavrello.example", "http://[::1]:80"})
        EXPECT_TRUE(check_origin(good).ok()) << good;
    // Anything else could change the page's security policy or the update address.
    for (const char* bad : {"", "127.0.0.1:8787", "ftp://host", "https://host/path", "https://host; script-src *",
                            "https://host 'unsafe-inline'", "https://user@host", "https://"})
        EXPECT_FALSE(check_origin(bad).ok()) << bad;
}

// The type follows the extension after the last dot of the final path segment, case-insensitively,
// so .CSS is CSS; a dot only in a directory name, or a trailing dot, gives
// application/octet-stream.
TEST(Mime, TypesTheFilesAPageBuildEmits) {
    EXPECT_EQ(mime_type_for("/index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(mime_type_for("/assets/index-CKQAnrj0.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(mime_type_for("/assets/index-VOjyPknd.CSS"), "text/css; charset=utf-8");
    EXPECT_EQ(mime_type_for("/logo.svg"), "image/svg+xml");
    EXPECT_EQ(mime_type_for("/fonts/a.woff2"), "font/woff2");
    EXPECT_EQ(mime_type_for("/no-extension"), "application/octet-stream");
    EXPECT_EQ(mime_type_for("/dir.js/file"), "application/octet-stream");
    EXPECT_EQ(mime_type_for("/trailing."), "application/octet-stream");
}

// All five markup characters are replaced, including &, so an existing entity is escaped again;
// non-ASCII text such as the middle dot passes unchanged.
TEST(Markup, OtherUsersTextShowsAsTyped) {
    EXPECT_EQ(escape_markup("<b>Ann</b> & \"Bob\" 's"), "&lt;b&gt;Ann&lt;/b&gt; &amp; &quot;Bob&quot; &apos;s");
    EXPECT_EQ(escape_markup("ABC-12 Fix login · due in 5 min"), "ABC-12 Fix login · due in 5 min");
    EXPECT_EQ(escape_markup("&amp;"), "&amp;amp;");
}

// Messages name both the argument and the command and say whether the field was missing or of the
// wrong type.
TEST(Args, NamesTheArgumentAndCommandThatFailed) {
    auto args = parse_args("open_url", R"({"url":5})");
    ASSERT_TRUE(args.ok());
    auto url = string_arg(*args, "open_url", "url");
    ASSERT_FALSE(url.ok());
    EXPECT_EQ(url.message(), "invalid args `url` for command `open_url`: expected a string");
    auto missing = string_arg(nlohmann::json::object(), "notify", "title");
    EXPECT_EQ(missing.message(), "invalid args `title` for command `notify`: missing field `title`");
    // An empty body counts as no arguments, while a JSON array or malformed JSON is refused.
    EXPECT_TRUE(parse_args("check", "").ok());
    EXPECT_FALSE(parse_args("check", "[1]").ok());
    EXPECT_FALSE(parse_args("check", "{").ok());
}

}  // namespace
}  // namespace tv::shell
