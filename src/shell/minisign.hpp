// Verification of minisign signatures, the form in which releases are signed.
//
// A public key is 42 bytes: the algorithm "Ed", an 8-byte key id and the
// 32-byte Ed25519 key. The program is configured with the base64 text of the
// whole public key file (its comment line and its key line).
//
// A signature file has four lines: an untrusted comment, the base64 of the
// algorithm (2 bytes), the key id (8) and the signature (64), the trusted
// comment ("trusted comment: " and its text), and the base64 of the global
// signature (64). The algorithm "Ed" signs the file itself, "ED" the
// BLAKE2b-512 digest of the file. The global signature signs the signature
// followed by the trusted comment's text, so the comment cannot be swapped.
// A file verifies only when the key ids match and both signatures hold.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "model/result.hpp"

namespace tv::shell {

struct MinisignKey {
    std::array<std::uint8_t, 8> id{};
    std::array<std::uint8_t, 32> key{};
};

// From the base64 text of a public key file; also accepts the key line alone.
Result<MinisignKey> parse_minisign_key(std::string_view base64_of_key_file);

// Whether the file at `path` carries a valid signature by `key`: its trusted
// comment, which the signature covers; the error says what failed.
Result<std::string> verify_minisign(const MinisignKey& key, std::string_view signature_file,
                             const std::filesystem::path& path);

}  // namespace tv::shell
