// The pass-through's allow-list and method check.
#include <gtest/gtest.h>

#include "cloud/pass_through.hpp"

namespace tv {
namespace {

// Matching is on the raw text. "orgsxyz" passes because it starts with "orgs". Board paths pass
// only when a board segment is followed by a listed suffix such as access, owner or background. An
// escape like %20 is allowed inside a segment.
TEST(AllowedApiPath, ListedPrefixes) {
    for (const char* path : {"notifications", "notifications/read", "orgs", "orgsxyz", "orgs/3/members",
                             "orgs/3/members/invite/9", "invites", "invites/4/accept",
                             "boards/b1/access", "boards/b1/access/17", "boards/b1/access/invite/2",
                             "boards/b1/x/access-list", "boards/b1/owner", "boards/b1/background",
                             "boards/a%20b/owner"})
        EXPECT_TRUE(is_allowed_api_path(path)) << path;
}

// Refused: case variants, leading slashes and bare or over-long board paths. So are dot or empty
// segments, query or fragment marks, backslashes and whitespace, and escapes that decode to a dot,
// slash, backslash or control byte, or that are malformed.
TEST(AllowedApiPath, EverythingElseIsRefused) {
    for (const char* path : {
             "me", "boards", "boards/", "auth/logout", "Orgs", "/orgs", "boards/b1",
             "boards/b1/owner/x", "boards/b1/background/", "boards/b1/members",
             // ways out of the listed prefixes once the server resolves the path
             "orgs/../boards/x", "orgs/./x", "orgs/%2e%2E/me", "orgs/%2E/x", "orgs//x",
             "orgs/1/", "orgs?x=1", "orgs#x", "orgs\\..\\me", "orgs/a b", "orgs/\t",
             "orgs/%2fme", "orgs/%5c", "orgs/%0a", "orgs/%zz", "orgs/%2", "invites/%00",
             "boards/../auth/logout/access", "boards/x/..%2f..%2fme/owner",
         })
        EXPECT_FALSE(is_allowed_api_path(path)) << path;
}

// A non-empty token is upper-cased, and symbols such as - and ! are kept. A space, a parenthesis
// or an empty string makes it invalid, giving nullopt.
TEST(HttpMethod, UpperCasedTokens) {
    EXPECT_EQ(normalize_http_method("patch"), "PATCH");
    EXPECT_EQ(normalize_http_method("Delete"), "DELETE");
    EXPECT_EQ(normalize_http_method("x-custom!"), "X-CUSTOM!");
    EXPECT_EQ(normalize_http_method(""), std::nullopt);
    EXPECT_EQ(normalize_http_method("GET "), std::nullopt);
    EXPECT_EQ(normalize_http_method("G(ET"), std::nullopt);
}

// Only letters, digits and -_.~ pass through. Every other byte, including each UTF-8 byte of é,
// becomes %XX in upper-case hex.
TEST(EncodePathSegment, EscapesAllButUnreservedCharacters) {
    EXPECT_EQ(encode_path_segment("abc-12_x.y~"), "abc-12_x.y~");
    EXPECT_EQ(encode_path_segment("a/b ?#%\u00e9"), "a%2Fb%20%3F%23%25%C3%A9");
}

}  // namespace
}  // namespace tv
