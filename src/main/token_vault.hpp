// Keeps the session token out of the data files in the clear. The token is
// sealed (XSalsa20-Poly1305) with a random key of this user's, stored in a
// 0600 file under the config directory, apart from the data it protects; the
// data file holds base64 of a marker, the nonce and the sealed bytes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "model/result.hpp"

namespace tv {

class TokenVault {
public:
    // The key lives in `key_dir`; it is made on first use.
    explicit TokenVault(std::filesystem::path key_dir);

    // The stored form of a token; fails only when no key can be made.
    Result<std::string> protect(std::string_view token) const;

    // What a stored value means: the token, or nothing when the value is
    // sealed but cannot be opened (the key is lost: the user must sign in
    // again; the sealed text must never be sent as a token). A value that is
    // not sealed was written in the clear by an older version and is the token.
    std::optional<std::string> unprotect(std::string_view stored) const;

private:
    std::filesystem::path key_path_;
};

}  // namespace tv
